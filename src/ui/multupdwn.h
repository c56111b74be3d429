// The record navigation buttons: six picture buttons that move the record pointer of the
// selected work area, in its order and filter, to the top, up ten, up one, down one, down ten
// and to the bottom. The pointer never rests before the first or after the last record.
#pragma once

#include <string>

#include "ui/buttonrow.h"

namespace vy::table {
class Session;
class WorkArea;
}  // namespace vy::table

namespace vy::ui {

// Moves `area` by the move name ("AllUp", "MultiUp", "OneUp", "OneDown", "MultiDown",
// "AllDown"; the multi moves go `interval` records) and gives its direction: -1 up, 1 down,
// 0 for any other name, which moves nothing.
int move_record(table::WorkArea& area, const std::string& move, int interval);

class multupdwn : public buttonrow {
 public:
  explicit multupdwn(QWidget* parent = nullptr);

  int multinterval = 10;
  std::string alluptip = "Top", muptip = "Up 10", oneuptip = "Up one", onedwntip = "Down One",
              mdwntip = "Down 10", alldwntip = "Bottom";
  // The session whose selected work area the buttons move; the host selects the table.
  table::Session* session = nullptr;

  acommandbutton *imgAllUp, *imgMultiUp, *imgOneUp, *imgOneDown, *imgMultiDown, *imgAllDown;

  // The move's direction; the selected area, when there is one, moves.
  int controlclicked(const std::string& move);

 protected:
  void clicked(const std::string& move) override { controlclicked(move); }
};

}  // namespace vy::ui
