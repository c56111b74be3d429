// The one-grid editor form: the engine's table in a grid, with Add, Delete, Save, Revert and
// Close below it and the shortcut menu on a right click. The form owns its table session (its
// private table environment) and its engine; it only shows the engine and passes the clicks on.
// Closing it with pending changes runs the Close action (Save All / Revert All / Cancel).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "editors/editor.h"
#include "editors/shortcutmenu.h"
#include "editors/window/reviewdialogs.h"
#include "ui/aform.h"
#include "ui/agrid.h"
#include "ui/controls.h"

namespace vy::editors {

class frmonegrid : public ui::aform, public EditorView {
 public:
  // `columns`: the grid's columns as designed; user-field columns are added after them.
  frmonegrid(const std::string& name, frame::Program& program, Settings& settings, EditorConfig config,
             std::vector<ui::agridcolumn> columns, QWidget* parent = nullptr);
  ~frmonegrid() override;

  // The load and init steps; false when the form must not open (the reason was shown).
  bool open_editor();
  Editor& editor() { return *editor_; }
  table::Session& session() { return session_; }
  table::Session* workspace() override { return &session_; }
  void mark_ending(bool close_save_error) override;

  ui::agrid* Grid = nullptr;
  ui::acommandbutton* Command_Add = nullptr;
  ui::acommandbutton* Command_Delete = nullptr;
  ui::acommandbutton* Command_Locate = nullptr;
  ui::acommandbutton* Command_Save = nullptr;
  ui::acommandbutton* Command_Revert = nullptr;
  ui::acommandbutton* Command_Close = nullptr;
  DialogReviewer reviewer;
  bool exitmaster = false;  // the program shuts down: pending changes are settled without the window

  // The shortcut menu: its rows from what the form shows now; `choose_row` (tests) picks a
  // row index in place of the menu at the mouse (-1: none).
  std::vector<MenuEntry> menu_rows();
  void menu();
  std::function<int(const std::vector<MenuEntry>&)> choose_row;
  // The Locate button's question for the key to find (tests answer it); empty: no search.
  std::function<std::string()> ask_locate;

  // EditorView
  std::vector<GridColumn> columns() override;
  void refresh() override;
  void highlight(long id) override;
  void buttons(const Buttons& b) override;

  void add();
  void remove();
  void locate();
  void save();
  void revert();

 protected:
  void closeEvent(QCloseEvent* e) override;
  void reject() override { close(); }  // Escape closes as the Close button does

 private:
  table::Session session_;
  std::unique_ptr<Editor> editor_;
  void leave_cell();
  void back_to_grid();
  ui::GridHost host_;
  bool closing_ = false;
};

}  // namespace vy::editors

namespace vy::editors {
struct EditorDesign;
// The editor window of a catalogue design, not yet opened (call `open_editor()`).
std::unique_ptr<frmonegrid> make_editor(const EditorDesign& design, frame::Program& program, Settings& settings,
                                        const std::string& restrictions, QWidget* parent = nullptr);
}  // namespace vy::editors
