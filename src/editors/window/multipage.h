// The multi-page grid editor: related tables on the pages of one form, page 1 over the
// master table and page 2 over a detail table whose rows share the master's key (the pages
// show the current master record's rows). It is the one-grid form's engine (`Editor`) with
// the master and detail tables as its pages, plus the slots' places across page changes: a
// new master record makes the detail page start from no record. Leaving a page runs the
// screen's check of its record (`editfields`); a refusal keeps the user there (6515). Add,
// Save and Close check the record of the page they act on first, and a refusal leaves the
// focus on the failing cell; from a detail page Save, Close and Revert go on only when the
// screen's page hooks (`applypage2`, `applypage3`) agree.
//
// `cbolookup` is the lookup combo box of a field of the current record (lookup.h), the editor
// of that field's cell in page 1's grid (under the grid when the grid has no such column).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QHBoxLayout>

#include "editors/editor.h"
#include "editors/lookup.h"
#include "editors/pages.h"
#include "editors/window/reviewdialogs.h"
#include "ui/agrid.h"
#include "ui/aform.h"
#include "ui/controls.h"

class QLabel;

namespace vy::editors {

class cbolookup : public ui::acombobox {
 public:
  // `record`: the work area whose current record the combo edits.
  cbolookup(frame::Program& program, LookupKind kind, std::function<table::WorkArea&()> record,
            DefineScreen define, QWidget* parent = nullptr);
  LookupCombo engine;
  // The record moved: shows its value (Init / When).
  void reload(bool initial = false);
  // Valid of the text now in the box.
  LookupCombo::Verdict validate();
  // A refused value sends the focus back to the control. In a cell, the grid's commit of the
  // cell runs Valid, and a refusal sends the user back to the cell of that record.
  std::function<void()> back_to_cell;

 protected:
  void showPopup() override;  // DropDown

 private:
  void fill();
  std::function<table::WorkArea&()> record_;
};

// The load arguments a screen passes to the multi-page form.
struct PageLoad {
  int checkslot = 0;  // 0: every slot is limited
  bool slot2_optional = false, no_buffering = false, slot3_optional = false;
};

struct PageDesign {
  std::string caption;
  std::vector<ui::agridcolumn> columns;
  // A detail page's heading, from the master record its rows belong to ("" with no record).
  std::function<std::string(table::WorkArea& master)> heading;
  // The kind of record the Add button adds here ("order", "kit", "bundle"; empty: any other),
  // which chooses its copy question.
  std::string add_kind;
};

class frmmultipagegrids : public ui::aform, public EditorView {
 public:
  // `config.pages`: slot 1 the master table, slot 2 (and 3) detail tables.
  frmmultipagegrids(const std::string& name, frame::Program& program, Settings& settings, EditorConfig config,
                    std::vector<PageDesign> pages, QWidget* parent = nullptr);
  ~frmmultipagegrids() override;

  // Load and Init; false when the form must not open. Load checks the slots: a table over the
  // record limit (every slot, or the check slot alone when given) gives 4316, a required slot
  // without a table 4317; then it buffers the tables (unless `no_buffering`) and takes each
  // slot to its remembered record (`pageslots`' settingsfield; slot 1's are the editor's).
  bool open_editor(const PageLoad& args = {});
  Editor& editor() { return *editor_; }
  table::Session& session() { return session_; }
  table::Session* workspace() override { return &session_; }

  ui::apageframe* Pframe = nullptr;
  std::vector<ui::agrid*> grids;  // page 1, page 2 ...
  std::vector<QLabel*> headings;   // per page; nullptr where the page has none
  ui::acommandbutton* Command_Add = nullptr;
  ui::acommandbutton* Command_Save = nullptr;
  ui::acommandbutton* Command_Revert = nullptr;
  ui::acommandbutton* Command_Print = nullptr;
  ui::acommandbutton* Command_Locate = nullptr;
  ui::acommandbutton* Command_Delete = nullptr;
  ui::acommandbutton* Command_Deletedone = nullptr;  // only on a screen that deletes done records
  ui::acommandbutton* Command_Close = nullptr;
  ui::acommandbutton* Command_AddOther = nullptr;  // only on a screen that offers it
  QWidget* record_panel = nullptr;  // under page 1's grid: the controls of no column
  DialogReviewer reviewer;
  PageSlots pageslots;
  int lastactivepage = 1;
  // How page 1's last record was added ("COPY", "ADD", "DOWN"), kept per user under the form's
  // name as "OrderAddType" while the form has `Command_AddOther`.
  std::string lastaddtype;

  // Hooks of the screens.
  // The check of the record of a page; a refusal answers false or leaves the page's grid a
  // `giveupfocus` (the display position of the failing cell when positive).
  std::function<bool(int page)> editfields;
  // Apply the detail pages; false stops a Save, Close or Revert from a detail page.
  std::function<bool()> applypage2;
  std::function<bool()> applypage3;  // on coming back to page 1 only with a table in slot 3
  // The steps of an add on a slot's table: "C" before a copy, "B" before the append, "N" on the
  // blank new row, "S" after a copy, "E" last.
  std::function<void(char letter, int slot)> copycurrentrecord;
  // Set by a screen while one of its memo editors is open; cleared when the form has the focus back.
  std::optional<bool> editmemo;
  std::function<void(const std::string& table)> print_request;  // opens the report request
  // The Locate button's question for the master key to find (tests answer it); empty: no search.
  std::function<std::string()> ask_locate;
  // The Delete Done button of a screen: `deletedone` is its deletion on page 1 (it marks the
  // records it deletes); shown only with EnableDeleteDoneOrders "T" on a form that is not modal.
  void add_deletedone(std::function<void()> deletedone);
  // The Add Other button of a screen, with its action; the form then keeps `lastaddtype`.
  void add_addother(const std::string& caption, std::function<void()> click);

  // A record made current on page 1 (mouse or key): slots 2 and 3 forget theirs when it is a
  // different one, and the detail pages show its rows.
  void page1_record(long id);
  void page2_record(long id);
  // Page changes; false when the page left refused. Coming to page 1 re-applies the detail
  // pages and ends the screen freeze.
  bool page_click(int page);
  // Activation: the freeze parked while inactive comes back, the focus page's slot takes its
  // grid's record and the active page's click runs again. Deactivation parks the freeze.
  void got_focus();
  void deactivate();
  // The Add button on the active page: a master record, or a detail row of the current one,
  // after the record check and the page's copy question; with `copy` given, no question: a
  // copy or a blank row. The new row's id, 0 for none.
  long add(std::optional<bool> copy = std::nullopt);
  // Delete on the active page (on a detail page the grid's selection when it allows one,
  // else the current row); Delete Done on page 1 deletes only by the screen's rule, and on a
  // detail page comes back to that page.
  void remove();
  void remove_done();
  // Locate: the record check of the page, the search, then the grid on the found record.
  bool locate(int page = 1);
  void save();
  void revert();
  // The Close button: the record check and the page hooks, then the close (its question on
  // pending changes).
  void close_click();
  void print();
  cbolookup* add_lookup(LookupKind kind, const std::string& caption, DefineScreen define);
  // A row of the record panel (under page 1's grid) for another control of the current record.
  void add_record_control(const std::string& caption, QWidget* control, std::function<void()> reload);
  // The editor of the cells of page 1's column of `field`, entered with `reload`: its column
  // (from 0), or -1 (and nothing done) when the grid has no such column.
  int add_cell_control(const std::string& field, QWidget* control, std::function<void()> reload);

  // EditorView
  void refresh() override;
  void buttons(const Buttons& b) override;
  void highlight_row(size_t page, long id) override;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void reject() override { close(); }
  bool event(QEvent* e) override;

 private:
  void show_details();
  // The record check of a page on its slot's grid (with the grid's pending corrections for
  // Add); a refusal puts the focus back on the failing cell.
  bool record_check(int page, bool corrections = false);
  bool refused(int page, bool corrections);
  void back_to_cell(int slot);
  bool apply_pages();
  void show_page(int page);  // the page in front, its click not run
  void set_lastaddtype(const std::string& type);
  void focus_key_column(int slot);
  void add_user_columns();
  void leave_cell();
  void delete_detail(int slot);
  void bring_details_into_walk();
  void after_delete(int slot);
  // Unload: the slots' tables close, all but POLL.
  void close_tables();
  table::Session session_;
  std::unique_ptr<Editor> editor_;
  std::vector<std::function<void()>> reloads_;  // the record panel's controls
  std::vector<std::unique_ptr<ui::GridHost>> hosts_;
  std::function<void()> deletedone_;
  std::function<void()> addother_;
  QHBoxLayout* buttons_row_ = nullptr;
  bool closing_ = false;
  bool switching_ = false;
  std::vector<std::function<std::string(table::WorkArea&)>> headings_of_;  // per page, as designed
  std::vector<std::string> kinds_;  // per page: the Add button's record kind
};

}  // namespace vy::editors
