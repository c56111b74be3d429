#include "ui/multupdwn.h"

#include "platform/table/session.h"

namespace vy::ui {

namespace {
constexpr RowButton kButtons[] = {
    {"imgAllUp", "AllUp", "AllUp", "AllUp.BMP", "AllUp1.BMP", "Top"},
    {"imgMultiUp", "MultiUp", "MultiUp", "multup.bmp", "multup1.bmp", "Up 10"},
    {"imgOneUp", "OneUp", "OneUp", "spUp.bmp", "spUp1.bmp", "Up One"},
    {"imgOneDown", "OneDown", "OneDwn", "spDown.bmp", "spDown1.bmp", "Down One", true},
    {"imgMultiDown", "MultiDown", "MultiDwn", "MultDown.bmp", "MultDown1.bmp", "Down 10"},
    {"imgAllDown", "AllDown", "AllDwn", "AllDown.bmp", "AllDown1.bmp", "Bottom"},
};

using table::WorkArea;

void step_up(WorkArea& a, int times) {
  for (int i = 0; i < times && !a.bof(); ++i) a.skip(-1);
  if (a.bof()) a.goTop();
}

void step_down(WorkArea& a, int times) {
  for (int i = 0; i < times && !a.eof(); ++i) a.skip(1);
  if (a.eof()) a.goBottom();
}

struct Move {
  const char* name;
  int direction;
  void (*run)(WorkArea&, int interval);
};
constexpr Move kMoves[] = {
    {"AllUp", -1, [](WorkArea& a, int) { a.goTop(); }},
    {"MultiUp", -1, [](WorkArea& a, int n) { step_up(a, n); }},
    {"OneUp", -1, [](WorkArea& a, int) { step_up(a, 1); }},
    {"OneDown", 1, [](WorkArea& a, int) { step_down(a, 1); }},
    {"MultiDown", 1, [](WorkArea& a, int n) { step_down(a, n); }},
    {"AllDown", 1, [](WorkArea& a, int) { a.goBottom(); }},
};

const Move* find_move(const std::string& name) {
  for (const Move& m : kMoves)
    if (name == m.name) return &m;
  return nullptr;
}
}  // namespace

int move_record(WorkArea& area, const std::string& move, int interval) {
  const Move* m = find_move(move);
  if (!m) return 0;
  m->run(area, interval);
  return m->direction;
}

multupdwn::multupdwn(QWidget* parent)
    : buttonrow(parent, kButtons, {&alluptip, &muptip, &oneuptip, &onedwntip, &mdwntip, &alldwntip}),
      imgAllUp(button("imgAllUp")),
      imgMultiUp(button("imgMultiUp")),
      imgOneUp(button("imgOneUp")),
      imgOneDown(button("imgOneDown")),
      imgMultiDown(button("imgMultiDown")),
      imgAllDown(button("imgAllDown")) {
  setObjectName("multupdwn");
}

int multupdwn::controlclicked(const std::string& move) {
  WorkArea* area = session ? session->current() : nullptr;
  if (!area) return find_move(move) ? find_move(move)->direction : 0;
  return move_record(*area, move, multinterval);
}

}  // namespace vy::ui
