// Small forms and containers of the editors: the "View Memo" window that edits the text of a
// memo field through its exchange table (one row, memo field MEM); the skeleton of the
// one-line file-import dialog; the container of an outline (tree list); and the strip of four
// buttons that moves the selection of a custom-menu editor's outline.
#pragma once

#include <QTreeWidget>
#include <functional>
#include <optional>
#include <string>

#include "platform/table/session.h"
#include "ui/aform.h"
#include "ui/controls.h"

namespace vy::editors {

// What Close stores: the text trimmed of spaces and its one last line break removed, or none
// when the trimmed text ends without a break (the field is then left as it was).
std::optional<std::string> memo_close_text(const std::string& text);

class frmeditmemo : public ui::aform {
 public:
  // `file`: the exchange table; `typed`: the text holds the key that opened the editor.
  frmeditmemo(const std::string& file, bool readonly, bool typed, QWidget* parent = nullptr);
  ~frmeditmemo() override;

  std::string filealias;
  bool disabled_input = false;
  ui::aeditbox* FieldContent;
  ui::acommandbutton* command_delete;  // Clear
  ui::acommandbutton* Command_Close;

  void clear();
  // Close: the text trimmed into MEM (see memo_close_text), then the window goes.
  void close_click();
  table::Session* workspace() override { return &session_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  // Deactivated, the editor parks its freeze; a message box over it gives it back.
  bool event(QEvent* e) override;

 private:
  void changed();
  table::Session session_;
};

// Opens the memo editor modally for the grid's memo cells (GridHost::edit_memo_field).
void edit_memo_field(const std::string& file, bool readonly, bool typed);

class frmimportfile : public ui::aform {
 public:
  explicit frmimportfile(const std::string& name = "FRMIMPORTFILE", QWidget* parent = nullptr);
  ui::alabel* label_File_name;
  ui::atextbox* FileName;
  ui::acommandbutton* Command_File;
  ui::acommandbutton* Command_Execute;
  ui::acommandbutton* Command_Close;
  Value entryvalue = Value::text("");

 protected:
  // A key (not a modifier alone) or a mouse button pressed on the form itself opens the file
  // choice.
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
};

// A container whose outline fills it.
class oleoutline : public ui::acontainer {
 public:
  explicit oleoutline(QWidget* parent = nullptr);
  QTreeWidget* Outline;

 protected:
  void resizeEvent(QResizeEvent* e) override;
};

// What the strip needs of its host form (the custom-menu editor).
struct UpDownHost {
  QTreeWidget* outline = nullptr;            // the outline of page 1; entries in display order
  std::function<bool()> editrecord;          // the selection may move
  std::function<bool(int id)> is_menu_row;   // the entry's id is a row of custmenu
  std::function<void()> page2_click;
  int Index = 0;
  bool commandclick = false;
};

class custlistupdwn : public ui::acontainer {
 public:
  custlistupdwn(UpDownHost& host, bool no_translate, QWidget* parent = nullptr);
  std::string alluptip = "Move to top", oneuptip = "Move up one", onedwntip = "Move down one",
              alldwntip = "Move to bottom";
  ui::acommandbutton *imgAllUp, *imgOneUp, *imgOneDown, *imgAllDown;
  void btntips();
  // "AllUp", "OneUp", "OneDwn", "AllDwn" or "AllBtn"; none: all four. Other names: nothing.
  void btnenable(bool enabled, const std::string& name = {});
  // "AllUp", "OneUp", "OneDown" or "AllDown".
  void controlclicked(const std::string& name);

 private:
  UpDownHost& host_;
};

}  // namespace vy::editors
