/*
 * Edits a memo through a one-row table, lays out a file-import dialog and moves the selection in
 * an outline. The memo form opens the table in a session of its own, shows MEM with plain line
 * feeds and writes it back with carriage returns when Close or Escape is used. Both forms build
 * their controls first, then call init, set initdone and release the screen. The button strip
 * keeps no position itself: on a click it works out the index from the outline and shares it with
 * the host through UpDownHost.
 */
#include "editors/window/memoedit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <iterator>

#include "editors/window/formmenu.h"
#include "frame/prompt.h"
#include "frame/texts.h"
#include "platform/text/text.h"

namespace vy::editors {

// Only blanks are trimmed, and just one break goes: "  abc\r\n " gives "abc", and "abc\r\n\r\n"
// gives "abc\r\n". A text that is empty, all blanks or without a final break gives none.
std::optional<std::string> memo_close_text(const std::string& text) {
  const size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return std::nullopt;
  std::string t = text.substr(b, text.find_last_not_of(' ') - b + 1);
  if (t.ends_with("\r\n")) t.resize(t.size() - 2);
  else if (t.ends_with('\r') || t.ends_with('\n')) t.pop_back();
  else return std::nullopt;
  return t;
}

frmeditmemo::frmeditmemo(const std::string& file, bool readonly, bool typed, QWidget* parent)
    : ui::aform("FRMEDITMEMO", parent) {
  setObjectName("frmeditmemo");
  setWindowTitle("View Memo");
  setModal(true);
  setMinimumSize(375, 250);
  resize(480, 320);
  // The alias is the file's base name in capitals, so "tmp/abc.dbf" opens as "ABC"; clear and
  // close_click select the table by it again.
  filealias = text::upper(std::filesystem::path(file).stem().string());
  disabled_input = readonly;
  table::WorkArea& a = session_.use(file, {.alias = filealias});
  a.goTop();
  FieldContent = new ui::aeditbox(this);
  FieldContent->setObjectName("FieldContent");
  // The text as stored: line breaks are carriage return and line feed.
  QString shown = QString::fromStdString(a.field("MEM").asText());
  FieldContent->setPlainText(shown.replace("\r\n", "\n"));
  FieldContent->setReadOnly(readonly);
  FieldContent->installEventFilter(this);
  command_delete = new ui::acommandbutton(this, "command_delete", "C&lear");
  Command_Close = new ui::acommandbutton(this, "Command_Close", "&Close");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FieldContent, 1);
  auto* row = new QHBoxLayout;
  row->addWidget(command_delete);
  row->addStretch(1);
  row->addWidget(Command_Close);
  layout->addLayout(row);
  connect(command_delete, &QPushButton::clicked, this, [this] { clear(); });
  connect(Command_Close, &QPushButton::clicked, this, [this] { close_click(); });
  Popup = [this] { show_form_menu(*this); };
  // Connected after the stored text is loaded and the buttons exist, because changed() uses
  // command_delete.
  connect(FieldContent, &QPlainTextEdit::textChanged, this, [this] { changed(); });
  init();
  command_delete->setEnabled(!readonly && !FieldContent->toPlainText().isEmpty());
  initdone = true;
  unlockform({}, {}, true);
  if (typed) FieldContent->moveCursor(QTextCursor::End);
}

// edit_memo_field keeps the form on its stack, so the exchange table is closed by the time that
// call returns.
frmeditmemo::~frmeditmemo() { session_.closeAll(); }

void frmeditmemo::changed() {
  if (!disabled_input) command_delete->setEnabled(!FieldContent->toPlainText().isEmpty());
}

// Empties MEM at once, without waiting for Close. The focus goes back to the text because the
// button that had it is now disabled.
void frmeditmemo::clear() {
  FieldContent->clear();
  table::WorkArea& a = session_.select(filealias);
  a.replace("MEM", Value::memo(""));
  command_delete->setEnabled(false);
  FieldContent->setFocus();
}

void frmeditmemo::close_click() {
  if (!disabled_input) {
    table::WorkArea& a = session_.select(filealias);
    // Turns the editor's line feeds back into the stored form, so memo_close_text meets "\r\n" at
    // the end of a line.
    const std::string typed = FieldContent->toPlainText().replace("\n", "\r\n").toStdString();
    // With a final break the trimmed text is stored; otherwise the typed text is stored whole,
    // outer blanks included.
    if (const std::optional<std::string> t = memo_close_text(typed)) a.replace("MEM", Value::memo(*t));
    else a.replace("MEM", Value::memo(typed));
  }
  accept();
}

void frmeditmemo::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) return close_click();
  ui::aform::keyPressEvent(e);
}

bool frmeditmemo::event(QEvent* e) {
  // A deactivation that arrives while the constructor is still running is ignored.
  if (e->type() == QEvent::WindowDeactivate && initdone) park_freeze();
  return ui::aform::event(e);
}

bool frmeditmemo::eventFilter(QObject* watched, QEvent* e) {
  if (watched == FieldContent && e->type() == QEvent::KeyPress && disabled_input) {
    const auto* k = static_cast<QKeyEvent*>(e);
    // Only keys that would type a character bring the message; arrows have no text and control
    // characters are not printable. The event still goes on to the base class.
    if (!k->text().isEmpty() && k->text()[0].isPrint()) frame::ask_message(4001, {}, "exclaim", {"Ok"});
  }
  return ui::aform::eventFilter(watched, e);
}

void edit_memo_field(const std::string& file, bool readonly, bool typed) {
  frmeditmemo f(file, readonly, typed);
  f.exec();
}

// Command_File and Command_Execute get no handler here, and Execute starts disabled without a
// caption; the form built on this one supplies these.
frmimportfile::frmimportfile(const std::string& name, QWidget* parent) : ui::aform(name, parent) {
  setModal(true);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedHeight(87);
  setMinimumWidth(386);
  label_File_name = new ui::alabel(this);
  label_File_name->setText("&File Name:");
  label_File_name->setWordWrap(false);
  label_File_name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  FileName = new ui::atextbox(this);
  FileName->setObjectName("FileName");
  label_File_name->setBuddy(FileName);
  Command_File = new ui::acommandbutton(this, "Command_File", "...");
  Command_Execute = new ui::acommandbutton(this, "Command_Execute", "");
  Command_Execute->setEnabled(false);
  Command_Close = new ui::acommandbutton(this, "Command_Close", "&Close");
  auto* layout = new QVBoxLayout(this);
  auto* line = new QHBoxLayout;
  line->addWidget(label_File_name);
  line->addWidget(FileName, 1);
  line->addWidget(Command_File);
  layout->addLayout(line);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(Command_Execute);
  row->addWidget(Command_Close);
  layout->addLayout(row);
  connect(Command_Close, &QPushButton::clicked, this, [this] { close(); });
  Popup = [this] { show_form_menu(*this); };
  // Keeps the value the box holds whenever its selection changes.
  connect(FileName, &QLineEdit::selectionChanged, this, [this] { entryvalue = FileName->value(); });
  init();
  initdone = true;
  unlockform({}, {}, true);
}

void frmimportfile::mousePressEvent(QMouseEvent* e) {
  Command_File->click();
  ui::aform::mousePressEvent(e);
}

void frmimportfile::keyPressEvent(QKeyEvent* e) {
  // A modifier pressed alone is the start of an access key (Alt+I), not a key of its own.
  static const int kPassed[] = {Qt::Key_Escape, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Shift,
                                Qt::Key_Control, Qt::Key_Alt, Qt::Key_AltGr, Qt::Key_Meta};
  // Tab and Escape are passed over too, so moving between controls or leaving the dialog does not
  // open the file choice.
  if (std::find(std::begin(kPassed), std::end(kPassed), e->key()) == std::end(kPassed)) Command_File->click();
  ui::aform::keyPressEvent(e);
}

oleoutline::oleoutline(QWidget* parent) : ui::acontainer(parent) {
  Outline = new QTreeWidget(this);
  Outline->setObjectName("Outline");
  Outline->setHeaderHidden(true);
}

// The outline is in no layout, so it follows the container's size only through this handler.
void oleoutline::resizeEvent(QResizeEvent* e) {
  ui::acontainer::resizeEvent(e);
  Outline->setGeometry(0, 0, width(), height());
}

namespace {

// Lists parents before their children, from top to bottom, collapsed entries included. A position
// in this list is the index controlclicked works with.
std::vector<QTreeWidgetItem*> entries(QTreeWidget* outline) {
  std::vector<QTreeWidgetItem*> out;
  for (QTreeWidgetItemIterator it(outline); *it; ++it) out.push_back(*it);
  return out;
}

}  // namespace

// The strip keeps a reference to `host`, which must outlive it.
custlistupdwn::custlistupdwn(UpDownHost& host, bool no_translate, QWidget* parent)
    : ui::acontainer(parent), host_(host) {
  setFrameShape(QFrame::NoFrame);
  auto button = [this](const char* name, const char* tip, QStyle::StandardPixmap icon, const char* pass) {
    auto* b = new ui::acommandbutton(this, name, "");
    b->setIcon(style()->standardIcon(icon));
    b->setToolTip(QString::fromStdString(frame::translatecaption(tip)));
    connect(b, &QPushButton::clicked, this, [this, pass] { controlclicked(pass); });
    return b;
  };
  imgAllUp = button("imgAllUp", "Top", QStyle::SP_MediaSkipBackward, "AllUp");
  imgOneUp = button("imgOneUp", "Up One", QStyle::SP_ArrowUp, "OneUp");
  imgOneDown = button("imgOneDown", "Down One", QStyle::SP_ArrowDown, "OneDown");
  imgAllDown = button("imgAllDown", "Bottom", QStyle::SP_MediaSkipForward, "AllDown");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  for (auto* b : {imgAllUp, imgOneUp, imgOneDown, imgAllDown}) layout->addWidget(b);
  // The strings are translated in place, before btntips puts them over the short tips set above.
  if (!no_translate)
    for (std::string* t : {&alluptip, &oneuptip, &onedwntip, &alldwntip}) *t = frame::translatecaption(*t);
  btntips();
}

// To be called again after one of the four strings is changed; an empty string leaves the button's
// present tip.
void custlistupdwn::btntips() {
  const std::pair<ui::acommandbutton*, const std::string*> tips[] = {
      {imgAllUp, &alluptip}, {imgOneUp, &oneuptip}, {imgOneDown, &onedwntip}, {imgAllDown, &alldwntip}};
  for (const auto& [b, t] : tips)
    if (!t->empty()) b->setToolTip(QString::fromStdString(*t));
}

void custlistupdwn::btnenable(bool enabled, const std::string& name) {
  const std::pair<const char*, ui::acommandbutton*> names[] = {
      {"AllUp", imgAllUp}, {"OneUp", imgOneUp}, {"OneDwn", imgOneDown}, {"AllDwn", imgAllDown}};
  for (const auto& [n, b] : names)
    if (name.empty() || name == "AllBtn" || name == n) b->setEnabled(enabled);
}

void custlistupdwn::controlclicked(const std::string& name) {
  // Collected anew on each click, since the outline may have changed since the last one.
  const std::vector<QTreeWidgetItem*> list = entries(host_.outline);
  const int count = static_cast<int>(list.size());
  auto select = [&](int k) {
    // Positions outside the list are ignored, so "AllDown" on an empty outline (position -1)
    // selects nothing.
    if (k >= 0 && k < count) host_.outline->setCurrentItem(list[k]);
  };
  QTreeWidgetItem* current = host_.outline->currentItem();
  // Counts from 0; with no current entry it is 0, as if the first were selected.
  host_.Index = current ? static_cast<int>(std::find(list.begin(), list.end(), current) - list.begin()) : 0;
  // Stays true while the selection moves and page2_click runs, so the host can tell these changes
  // from a click in the outline.
  host_.commandclick = true;
  auto page2 = [this] {
    if (host_.page2_click) host_.page2_click();
  };
  // Moves only when the neighbour's id is a menu row; otherwise the message is shown and the
  // selection stays. The callers check `to` against the list's bounds first.
  auto step = [&](int to, int message) {
    const int id = list[to]->data(0, Qt::UserRole).toInt();
    if (host_.is_menu_row && host_.is_menu_row(id)) select(to);
    else frame::ask_message(message, {}, "", {"Ok"});
    page2();
  };
  // When the host refuses to leave the current entry, that entry is selected again and the
  // button's move is dropped.
  if (host_.editrecord && !host_.editrecord()) {
    select(host_.Index);
    page2();
  } else if (name == "AllUp") {
    // The top is position 1, not 0: neither upward button moves onto the first entry. In a list of
    // five, "OneUp" works from positions 2 to 4 and does nothing at 0 or 1.
    select(1);
    page2();
  } else if (name == "OneUp") {
    if (host_.Index > 1) step(host_.Index - 1, 5128);
  } else if (name == "OneDown") {
    if (host_.Index < count - 1) step(host_.Index + 1, 5129);
  } else if (name == "AllDown") {
    select(count - 1);
    page2();
  }
  host_.commandclick = false;
}

}  // namespace vy::editors
