// The base grid: a table view over one work area of a table session (see tablemodel.h).
//
// The grid keeps its layout per user in design units under its object path (sort column and
// direction, row and header heights, column font size, column widths and positions) and
// restores it scaled to the run; it follows the table's record pointer, puts the pointer and
// the focused cell back after sorts and refused edits, shares its form's screen freeze, colours
// the controls of its cells, sorts by header click through the table's index tags (ascending,
// descending, none), and, with `MultiSelectEnabled`, selects many records with the mouse and
// the keyboard in the order the user sees. A Down key on the last record may append a record
// through the host.
#pragma once

#include <QHeaderView>
#include <QTableView>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frame/texts.h"
#include "ui/aform.h"
#include "ui/controls.h"
#include "ui/tablemodel.h"

class QAbstractButton;

namespace vy::ui {

class aform;
class celledit;

// The header of a column: the designed caption, its translation, and the caption fitted to
// the column's width.
struct CustHead {
  std::string origcaption, initcaption;
  int width = 0;         // the column width last seen (tells a resize from a move)
  int captionwidth = 0;  // the text width of the full caption
  double fontsize = 9;
  int startxmouse = 0, startymouse = 0, endxmouse = 0, endymouse = 0;
};

enum class CellKind { Text, Memo, CheckBox, ComboBox, Spinner };

// A column of the grid as designed.
struct agridcolumn {
  std::string name;           // its object name
  std::string controlsource;  // a field, alias.field, alias->field or "(expression)"
  std::string caption;        // the header caption as designed
  int width = 75;             // design width
  CellKind kind = CellKind::Text;
  bool bound = true;          // the cell control is bound (a check box of an unbound column is not)
  bool readonly = false;
  // The cell control's duplicate-key check: the message and the index tag whose key stays unique.
  std::optional<frame::Message> Error_Multiple_Entry;
  std::string IndexTag;
  bool dblclick_message = false;
  QStringList items;          // combo box list
  // A control of the column's own for its cell in place of the designed one (a lookup combo):
  // handed over when the cell is entered, it reads and writes its field itself; the grid hides
  // it when the cell is left and never deletes it.
  std::function<QWidget*(QWidget* parent)> cellcontrol;
  CustHead header;
};

// What the grid reads and writes on its host form beyond the base form.
struct GridHost {
  long activerecord = 0;
  // The remembered key of the current record: the registry value name, and the key expression
  // (empty: `keyfield`).
  std::string settingsfield, settingskey, keyfield;
  bool has_cbodisporder = false;   // the form offers a display-order chooser
  std::function<int(const std::string&)> findcolumnnbr;  // field -> column index (from 1)
  std::function<long()> addnewrecord;                    // the appended record, 0 for none
  QAbstractButton* Command_Save = nullptr;
  QAbstractButton* Command_Revert = nullptr;
  bool frontmost = true;  // the form is the frontmost window
  // The memo editor: edits field MEM of the only record of the table file, read-only when
  // asked; with the first-key flag the text holds the key that opened it.
  std::function<void(const std::string& file, bool readonly, bool firstkey)> edit_memo_field;
  std::optional<bool> editmemo;  // set while a memo editor is open, when the form has it
};

class agrid : public Control<QTableView> {
 public:
  agrid(table::Session& session, const std::string& alias, QWidget* parent = nullptr);
  ~agrid() override;

  // Properties.
  bool DeleteMark = false;
  bool ReadOnly = true;
  int RowHeight = 19;
  int HeaderHeight = 19;
  // The stored layout is read at init and written at destroy (the grid keeps no value of its
  // own, so the controls' `savesettings` stays off).
  bool savesettings = true;
  bool nosavecolwidth = false;
  std::string sortcolumn;
  int sortdirection = 0;  // 0 none, 1 ascending, 2 descending
  // Rows of field name, tag name and an optional alias; an empty first element: no sorting.
  std::vector<std::vector<std::string>> ordersettings{{""}};
  std::string arrowimage, leftparrowimage;
  int image_height = 12, image_width = 12;
  double columnfontsize = 0;
  bool disablecolmfocus = false;
  bool usegridshortcut = false;
  long editrecno = 0;
  int giveupfocus = 0;
  int correctfocus = 0;
  bool noforceunlock = false;
  bool ChangedDisplayOrder = false;
  std::string Tag;
  std::string RecordSource;

  // Multi-selection.
  bool MultiSelectEnabled = false;
  bool browsegrid = false;
  std::vector<bool> SelectedArray{false};
  QColor SelectedColor;
  long BaseRecCnt = 0;
  long LastSelectedRecord = 0;
  long LastSelectedRow = 0;
  double LastTimeClicked = 0;
  double doblclick = 0.3;
  bool overridedownadd = false;
  std::pair<std::string, Value> clipboard;
  bool mouserecrdchg = false;

  std::vector<agridcolumn> columns;
  GridHost* host;  // the grid's own until a form hands its own

  // Hooks of derived grids.
  std::function<void()> DisplayOrderChanged, movecolmpicture, editfields;
  std::function<bool()> editbeforeaddok;
  // The column menu's choice among its rows (0: nothing); by default a menu at the mouse.
  std::function<int(const QStringList&)> choose_menu_row;
  // The column-shift form: rows of display position, caption, column index; it leaves the new
  // positions in the first element.
  std::function<void(std::vector<std::tuple<int, std::string, int>>&)> grid_column_shift;
  // The grid of a twin page that follows this grid's column changes.
  std::function<agrid*()> twin;
  // A grid that anchors its right panel stretches its last column here.
  std::function<void()> adjustlastcolumn;
  // After every row or column change.
  std::function<void()> AfterRowColChange;

  tablemodel& model_() { return model_ref_; }
  table::WorkArea& area();
  aform* form() const;

  void init() override;
  void adjust_size() override;
  std::string object_path() const;
  void save_layout();

  std::string whatrecordsource() const;
  long recno();
  // The row id of a record index: a row appended in the buffer for an index past `BaseRecCnt`.
  long row_id(long index);
  void lockform(const std::string& child = {});
  void unlockform(const std::string& child = {}, bool force = false);
  void resetrecordpointer(std::optional<bool> restorelast = {}, bool nofocus = false);
  void resetcellfocus(long record, int row, int column, int leftcolumn, std::optional<bool> nofocus = {});
  void getfocusnotzero();
  void cellcolors(QWidget* control, const std::string& action);
  void gridshortcut();
  void gridcolummove();
  void deleteacolumn(const std::string& name);
  void coordinatecolwidth(const std::string& name, int width, int position);
  void refresharrows();

  // Sorting.
  void displayorder(const std::string& field, bool nocallback = false, bool keepdirection = false);
  void moveupdatearrow(int panel = 2, bool coordinate = false);
  void header_click(int column, bool replay = false);
  void AdjustCaption(int column);
  aimage* arrow() const;

  // Multi-selection and keys.
  void sizeselectedarray();
  void clearselectedarray(std::optional<long> row = {});
  void setmultiselect();
  bool getmultiselect();
  bool selected(long index) const;
  void mouseclicks(int button, int modifiers, celledit* control = nullptr, double now = -1);
  bool multi_sel_keypress(int key, int modifiers, const std::string& altkeyfield = {});

  // Display positions (from 1) and columns.
  int display_position(int column) const;
  int column_at(int position) const;  // -1 when none
  int column_named(const std::string& name) const;
  int activecolumn() const;  // column index from 1, 0 when none
  int activerow() const;     // relative row from 1, 0 when none
  int leftcolumn() const;    // display position of the first visible column
  int page_rows() const;
  // Puts the view on the area's current record.
  void follow_pointer();
  // Re-reads the rows (after an append or a filter change).
  void refresh();
  // The current record's key goes to the registry under the host's `settingsfield`.
  void remember_key();

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void focusOutEvent(QFocusEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  // Header presses and releases (clicks, drags, right clicks) and clicks on the sort arrow.
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  friend class celledit;
  void read_layout();
  void place_columns();
  std::string normalise_field(const std::string& field);
  std::string column_field(int column) const;
  void move_records(long n);
  void set_active(long record);
  bool try_append(long before, bool editok, const std::string& altkeyfield);
  void record_last_cell();

  GridHost own_host_;
  tablemodel model_ref_;
  bool first_init_ = true;
  bool coordcols_ = false;
  bool in_keypress_ = false;
  int pressed_x_ = 0, pressed_y_ = 0;
  int press_section_ = -1;
  bool after_double_ = false;  // a header double click: its release is not a click of its own
  struct Design {
    int top, left, width, height;
    double font;
    int row_height, header_height;
    double column_font;
  };
  std::optional<Design> design_;
};

// The caption fitted to `width` pixels with `fits` telling whether a text fits: the whole
// caption, or a shortened one ending in "...".
std::string fit_caption(const std::string& caption, const std::function<bool(const std::string&)>& fits);

// Modifier bits of the suite: 1 Shift, 2 Ctrl, 4 Alt.
int modifier_bits(Qt::KeyboardModifiers m);

}  // namespace vy::ui
