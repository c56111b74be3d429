/*
 * Takes a report request from its options to a preview or a print, and settles an editor's pending
 * changes before a request opens. `start` reads the options, finds or opens the table, and then
 * either runs at once for a print or preview mode or leaves the form to its buttons; both ways
 * lead to `check_print`. That method checks the printer, makes a private copy of the layout, and
 * has `draw_layout` draw the copy's objects over the table's rows. The work area therefore has to
 * stay open while a layout can still be drawn. `print_click` and `checkforchanges` stand before
 * all this and call `open_request` only when no refusal stops them.
 */
#include "editors/window/printstart.h"

#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QPageLayout>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "editors/window/formmenu.h"
#include "frame/prompt.h"
#include "frame/texts.h"
#include "platform/expr/expression.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"
#include "settings/settings.h"
#include "ui/printersetup.h"
#include "ui/reportwrapper.h"

namespace vy::editors {

namespace fs = std::filesystem;
using text::trim;
using text::upper;

namespace {

// Paper codes of the layouts and the page sizes they name.
constexpr std::pair<int, QPageSize::PageSizeId> kPapers[] = {
    {1, QPageSize::Letter}, {5, QPageSize::Legal}, {9, QPageSize::A4}, {11, QPageSize::A5}};
// Paper source codes of the layouts and the toolkit's sources.
constexpr std::pair<int, QPrinter::PaperSource> kSources[] = {
    {1, QPrinter::OnlyOne},       {2, QPrinter::Lower},       {3, QPrinter::Middle},
    {4, QPrinter::Manual},        {5, QPrinter::Envelope},    {6, QPrinter::EnvelopeManual},
    {7, QPrinter::Auto},          {8, QPrinter::Tractor},     {9, QPrinter::SmallFormat},
    {10, QPrinter::LargeFormat},  {11, QPrinter::LargeCapacity}, {14, QPrinter::Cassette},
    {15, QPrinter::FormSource}};

// The preview windows of the host programs that a native preview goes into.
constexpr const char* kPreviewHosts[] = {"MAINPOLL", "MAINTEST", "PART_TRACKING"};

// The text an expression's value prints as: logicals as Yes or No, and other text without its
// trailing blanks.
std::string shown(const Value& v) {
  if (v.isNumeric()) return expr::numberText(v.asNumber());
  if (v.type() == 'D') return expr::dateText(v.asDate());
  if (v.type() == 'L') return v.asLogical() ? "Yes" : "No";
  return text::rtrim(v.asText());
}

}  // namespace

// Paper and source are turned back into the layouts' codes, so A4 from the automatic source gives
// 9 and 7. A size or source outside the two tables leaves its field at its initial value;
// `printer_ok` takes 0 as unknown.
PrinterFacts printer_facts(const QPrinter& printer) {
  PrinterFacts f;
  f.name = printer.printerName().toStdString();
  const QPageSize::PageSizeId id = printer.pageLayout().pageSize().id();
  for (const auto& [code, size] : kPapers)
    if (size == id) f.papersize = code;
  for (const auto& [code, source] : kSources)
    if (source == printer.paperSource()) f.source = code;
  return f;
}

// A setting the text does not hold leaves the printer as it is, and so does a code outside the
// tables. PAPERSIZE 9 selects A4, for example.
void apply_settings(const std::string& expr, QPrinter& printer) {
  if (const auto paper = setting_value(expr, "PAPERSIZE"))
    for (const auto& [code, size] : kPapers)
      if (code == *paper) printer.setPageSize(QPageSize(size));
  // Only 2 gives landscape; any other number present gives portrait.
  if (const auto o = setting_value(expr, "ORIENTATION"))
    printer.setPageOrientation(*o == 2 ? QPageLayout::Landscape : QPageLayout::Portrait);
  // The paper source is set only for native output, as it belongs to a real printer and not to a
  // file such as a PDF.
  if (const auto source = setting_value(expr, "DEFAULTSOURCE"))
    for (const auto& [code, s] : kSources)
      if (code == *source && printer.outputFormat() == QPrinter::NativeFormat) printer.setPaperSource(s);
}

// Draws band 0 once, band 4 for each record and band 8 at the end, with `y` as the running top of
// the next band. The first band is evaluated on the record that is current on entry, so the caller
// puts the table on its first record.
void draw_layout(ui::LayoutRun& run, const std::vector<LayoutObject>& layout, table::WorkArea& data) {
  QPainter& painter = run.painter;
  ui::printreportswrapper* prw = ui::prwthis();
  const double dpi = run.printer.resolution();
  painter.save();
  // From here on one unit is a point, 1/72 inch: at 600 dpi the factor is about 8.33 device dots.
  // The page height below is taken in points to match.
  painter.scale(dpi / 72.0, dpi / 72.0);
  const double page = run.printer.pageRect(QPrinter::Point).height();
  // An object of type 9 describes a band. A layout without the band asked for gives null, and
  // `draw_band` then draws nothing for it, even if other objects carry that code.
  auto band = [&](int code) -> const LayoutObject* {
    for (const LayoutObject& o : layout)
      if (o.objtype == 9 && o.objcode == code) return &o;
    return nullptr;
  };
  double y = 0;
  auto draw_band = [&](int code) {
    const LayoutObject* b = band(code);
    if (!b || b->height <= 0) return;
    // The page changes before a band that would not fit: at `y` 690 on a page of 700, a band 20
    // high would end at 710 and moves to the next page. Band 8 also does so when its object asks
    // for a page break.
    if (y + b->height > page || (code == 8 && b->pagebreak)) {
      run.printer.newPage();
      y = 0;
    }
    for (const LayoutObject& o : layout) {
      // The object's code names its band. Type 5 is fixed text, and type 8 is an expression
      // evaluated on the current record.
      if (o.objcode != code || (o.objtype != 5 && o.objtype != 8)) continue;
      const std::string t = o.objtype == 5 ? trim(o.expr) : shown(expr::evaluate(o.expr, data));
      // Text is placed by its baseline, hence the 10 points added: a band at 100 and an object at
      // 30 put the baseline at 140.
      painter.drawText(QPointF(o.hpos, y + o.vpos + 10), QString::fromStdString(t));
    }
    y += b->height;
  };
  if (prw) prw->onentrytitle();
  draw_band(0);
  // Cancelling is looked at before each record; it skips the remaining records and the last band,
  // while the steps below still run.
  for (data.goTop(); !data.eof() && !run.cancelled; data.skip()) {
    if (prw) prw->onentrydetails();
    draw_band(4);
  }
  if (!run.cancelled) draw_band(8);
  // Back to the first record, because a preview can ask for the drawing again and the next pass
  // starts with band 0 on the current record.
  data.goTop();
  painter.restore();
  // The wrapper hears of the end after a cancel too; `check_print` waits for it to go. No wrapper
  // is there when the preview has a window of its own.
  if (prw) {
    prw->onexitsummary();
    prw->afterreport();
  }
}

qelreportform::qelreportform(frame::Program& program, Settings& settings, table::Session& session,
                             ui::PrintRunner& runner, ReportRequest request, QWidget* parent)
    : ui::aform("QELREPORTFORM", parent), p_(program), settings_(settings), session_(session), runner_(runner),
      r_(std::move(request)) {
  setObjectName("qelreportform");
  setModal(true);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // A request for no copies, or a negative number, counts as one.
  if (r_.copies <= 0) r_.copies = 1;
  setWindowTitle(QString::fromStdString(program.mqelsysname + " Report Request"));
  lblreporttoprocess = new ui::alabel(this);
  lblreporttoprocess->setObjectName("lblreporttoprocess");
  lblreporttoprocess->setWordWrap(true);
  lblreporttoprocess->setText("No Message");
  auto box = [this](const char* name, const char* caption) {
    auto* b = new ui::acheckbox(this);
    b->setObjectName(name);
    b->setText(caption);
    return b;
  };
  chkprintsumpage = box("chkprintsumpage", "Print Report Criteria Page");
  chkprintnographs = box("chkprintnographs", "Print No Graphs");
  chknopagebreaks = box("chknopagebreaks", "Break only on data overflow");
  Command_Preview = new ui::acommandbutton(this, "Command_Preview", "Pre&view");
  Command_Print = new ui::acommandbutton(this, "Command_Print", "&Print");
  Command_Setup = new ui::acommandbutton(this, "Command_Setup", "&Setup");
  Command_Cancel = new ui::acommandbutton(this, "Command_Cancel", "&Cancel");
  // Each box keeps its property and its registry switch.
  const std::pair<ui::acheckbox*, std::pair<bool*, const char*>> boxes[] = {
      {chkprintsumpage, {&printsumpage, "PrintSumPage"}},
      {chkprintnographs, {&printnographs, "PrintNoGraphs"}},
      {chknopagebreaks, {&nopagebreak, "BreakOnPageOverflow"}}};
  // A choice is written to the settings as soon as the box changes, not when the report runs, so
  // Cancel does not undo it.
  for (const auto& [b, prop] : boxes)
    connect(b, &QCheckBox::toggled, this, [this, prop = prop](bool on) {
      *prop.first = on;
      settings_.set("PrintSettings", prop.second, std::string_view(on ? "T" : "F"));
    });
  // Both buttons are off during the run because `check_print` handles events while it waits, and a
  // second click would otherwise start another run inside the first.
  auto run = [this](bool preview) {
    Command_Preview->setEnabled(false);
    Command_Print->setEnabled(false);
    const QPointer<qelreportform> self(this);
    check_print(preview);
    if (!self) return;  // the program closed its windows meanwhile
    Command_Preview->setEnabled(true);
    Command_Print->setEnabled(true);
    accept();
  };
  connect(Command_Preview, &QPushButton::clicked, this, [run] { run(true); });
  connect(Command_Print, &QPushButton::clicked, this, [run] { run(false); });
  connect(Command_Cancel, &QPushButton::clicked, this, [this] {
    cancelall = true;
    reject();
  });
  connect(Command_Setup, &QPushButton::clicked, this, [] { ui::printersetup(); });
  Popup = [this] { show_form_menu(*this); };
}

qelreportform::~qelreportform() {
  // Only a table that `start` opened itself is closed; one that was already in the session stays
  // open for its other users.
  if (opened_table_) session_.close(upper(fs::path(r_.table).stem().string()));
}

// Needs the results of `start`: a box is shown only if its option left it enabled, and Setup is
// hidden when `promptsetup` has the print action ask instead.
void qelreportform::lay_out() {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblreporttoprocess);
  lblreporttoprocess->setVisible(!r_.mode.empty());
  for (ui::acheckbox* b : {chkprintsumpage, chkprintnographs, chknopagebreaks}) {
    layout->addWidget(b);
    b->setVisible(b->isEnabled());
  }
  auto* row = new QHBoxLayout;
  for (ui::acommandbutton* b : {Command_Preview, Command_Print, Command_Setup, Command_Cancel}) row->addWidget(b);
  Command_Setup->setVisible(!promptsetup);
  layout->addLayout(row);
  layout->addStretch(1);
  setMinimumSize(sizeHint());
}

// True means the form is ready for the user. False means there is nothing to show, either after a
// message or because the report has already run; the returns written `!(exitform = true)` set the
// flag and give false in one step.
bool qelreportform::start() {
  screentoprinter = settings_.get("PrintSettings", "ScreenToPrinter", "F") == "T";
  promptsetup = settings_.get("PrintSettings", "PrintPrompt", "F", "ini") == "T";
  const ReportOptions o = report_options(settings_, p_.datadir, r_.report, r_.table, r_.graphs, r_.pagebreak);
  printsumpage = o.printsumpage;
  printnographs = o.printnographs;
  nopagebreak = o.nopagebreak;
  const std::pair<ui::acheckbox*, std::pair<bool, bool>> boxes[] = {{chkprintsumpage, {printsumpage, o.sumpage_shown}},
                                                                    {chkprintnographs, {printnographs, o.graphs_shown}},
                                                                    {chknopagebreaks, {nopagebreak, o.pagebreak_shown}}};
  for (const auto& [b, state] : boxes) {
    // Setting a box would fire `toggled` and write the starting value back to the settings as if
    // the user had chosen it.
    const QSignalBlocker quiet(b);
    b->setChecked(state.first);
    b->setEnabled(state.second);
  }
  if (!r_.mode.empty()) lblreporttoprocess->setText(QString::fromStdString(r_.message));
  // No layout engine but the native one runs here: the viewer run time is never present.
  print_data = report_files(p_.datadir, r_.report).print_data;
  init();
  lay_out();
  // Printing needs an installed printer or PDF output; with neither, Preview can still be clicked.
  Command_Print->setEnabled(!QPrinterInfo::availablePrinterNames().isEmpty() ||
                            runner_.printer().outputFormat() == QPrinter::PdfFormat);
  initdone = true;
  unlockform({}, {}, true);
  std::string mode = upper(r_.mode);
  // For this report the setting overrides the mode of the request, so even a preview prints.
  if (screentoprinter && upper(r_.report) == "PRNTSCRN") mode = "PRINT";
  if (r_.table.empty()) {
    frame::ask_message(4321, {}, "stop", {"Ok"});
    return !(exitform = true);
  }
  const std::string alias = upper(fs::path(r_.table).stem().string());
  table::WorkArea* a = session_.find(alias);
  if (!a) {
    // A name without a slash lies in the data directory, and a name without an extension gets
    // ".dbf": "orders" opens orders.dbf there under the alias "ORDERS".
    const std::string file = r_.table.find('/') == std::string::npos ? p_.datadir + r_.table : r_.table;
    a = &session_.use(fs::path(file).extension().empty() ? file + ".dbf" : file, {.alias = alias});
    a->setBuffering(table::BufferMode::OptimisticTable);
    opened_table_ = true;
  }
  // The rows print in the order of the tag named like the table; without such a tag the work area
  // keeps its present order.
  for (const table::TagDef& t : a->table().tags())
    if (upper(t.name) == alias) a->setOrder(t.name);
  a->goTop();
  // At the end right after going to the top means there are no rows, so the request stops with a
  // message.
  if (a->eof()) {
    frame::ask_message(4320, {}, "stop", {"Ok"});
    return !(exitform = true);
  }
  // A request that names its mode runs here without waiting for a button.
  if (mode == "PRINT" || mode == "PREVIEW") {
    check_print(mode == "PREVIEW");
    return !(exitform = true);
  }
  Command_Print->setFocus();
  return true;
}

namespace {

// Two kinds of failure are kept apart: no default printer gives empty facts, which still count as
// an answer, while a default printer that turns out invalid gives none and makes `printer_ok`
// refuse.
std::optional<PrinterFacts> default_printer_facts() {
  const QPrinterInfo info = QPrinterInfo::defaultPrinter();
  if (info.isNull()) return PrinterFacts{};
  const QPrinter printer(info);
  if (!printer.isValid()) return std::nullopt;
  return printer_facts(printer);
}

}  // namespace

// The default printer first, then the current one, whose paper and source must both be known.
bool qelreportform::printer_ok() {
  // The functions `default_printer` and `current_printer`, when set, answer in place of the
  // toolkit. Of the default printer only the presence of an answer counts; its paper and source
  // are not looked at.
  if (default_printer ? default_printer() : default_printer_facts()) {
    const PrinterFacts f = current_printer ? current_printer() : printer_facts(runner_.printer());
    if (f.papersize != 0 && f.source != 0) return true;
  }
  frame::ask_message(4319, {}, "", {"Ok"});
  return false;
}

// Runs one report from check to clean-up. It relies on `start` for `print_data` and for the open
// table. Once the private copy is made, each way out has to remove it.
void qelreportform::check_print(bool preview) {
  // One report at a time: a printing dialog or a report message box that is still up refuses the
  // new one.
  if (ui::printing_dialog() || ui::find_form("REPORTSMESSAGEBOX")) {
    frame::ask_message(4319, {}, "", {"Ok"});
    return;
  }
  if (!printer_ok()) return;
  const PrinterFacts facts = current_printer ? current_printer() : printer_facts(runner_.printer());
  // The user's identity and the process number go into the name, so that users or program
  // instances sharing the data directory do not write over each other's copy.
  const std::string stem = private_copy_name(print_data, p_.identity, static_cast<long>(::getpid()));
  const std::string copy = p_.datadir + stem + ".frx";
  CopyRequest req{p_.datadir + print_data + ".frx", copy, facts, r_.copies, printsumpage, {}};
  // Captions are translated only when a language is set and it is not English; otherwise the copy
  // request carries no translator.
  if (upper(settings_.language) != "ENGLISH" && !settings_.language.empty())
    req.translate = [](const std::string& t) { return frame::translatecaption(t); };
  make_private_copy(req);
  last_copy = copy;
  // The objects are read back from the copy, so the drawing has the changes made for this run and
  // not the layout as stored.
  last_copy_objects = read_layout(copy);
  table::WorkArea& rows = session_.select(upper(fs::path(r_.table).stem().string()));
  rows.goTop();
  // The settings go to the runner's printer before any painter is opened on it, so the first page
  // already has the right paper and orientation.
  for (const LayoutObject& o : last_copy_objects)
    if (o.objtype == 1 && o.objcode == 53) apply_settings(o.expr, runner_.printer());
  // The runner's function holds its own list of objects, since the member is replaced by the next
  // run. The rows are held by reference and have to outlive any use of that function.
  const std::vector<LayoutObject> objects = last_copy_objects;
  runner_.add_layout(stem, [objects, &rows](ui::LayoutRun& run) { draw_layout(run, objects, rows); });
  const bool hosted = std::any_of(std::begin(kPreviewHosts), std::end(kPreviewHosts),
                                  [](const char* h) { return ui::find_form(h) != nullptr; });
  if (preview && !hosted) {
    // No host window takes the preview: it opens in a window of its own (not a child, so
    // that a shutdown that takes this form while the preview is up leaves it to this frame).
    const QPointer<qelreportform> self(this);
    QPrintPreviewDialog view(&runner_.printer());
    view.setWindowModality(Qt::ApplicationModal);
    view.setWindowTitle("Report Preview");
    // The preview can ask for painting more than once, so each request gets a new painter and a
    // new run over the same objects and rows.
    connect(&view, &QPrintPreviewDialog::paintRequested, &view, [&](QPrinter* printer) {
      // The run needs a cancel flag, and this one stays false: a preview is drawn to its end.
      static const bool never = false;
      QPainter painter(printer);
      ui::ReportRun r{stem, false, ui::ReportTarget::Preview, {}, r_.copies, nullptr};
      ui::LayoutRun run{painter, *printer, r, never};
      draw_layout(run, objects, rows);
    });
    view.exec();
    // With the form gone no member may be touched; the copy is removed through the local name and
    // the method ends.
    if (!self) {
      remove_layout(copy);
      return;
    }
  } else {
    const std::string action = preview ? "preview" : promptsetup ? "print:prompt" : "print";
    // The pointer turns null when the wrapper deletes itself, which is what ends the wait below.
    QPointer<ui::printreportswrapper> w = new ui::printreportswrapper(
        runner_, {stem, action, r_.message, "", "", printsumpage, r_.userdata, false, printnographs, nopagebreak,
                  r_.copies});
    w->show();
    w->activate();
    // The layout's last band closes the wrapper; it goes once it has been up its moment.
    QElapsedTimer waited;
    // Events are handled during the wait so that the wrapper can do its work. The wait ends when
    // the wrapper is gone, or after 30 seconds at the latest.
    waited.start();
    while (w && waited.elapsed() < 30000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    // Removes a wrapper that is still up after the wait; for one already gone the pointer is null
    // and this does nothing.
    delete w.data();
  }
  remove_layout(copy);
}

// False means the request was not opened. A given `print_file` skips the question about pending
// changes, as the request is then for that table and not the editor's own.
bool print_click(Editor& editor, const std::function<void(const std::string&)>& open_request,
                 const std::string& print_file) {
  if (print_file.empty() && editor.pending()) {
    const int answer = frame::ask_message(1710, {}, "", {"Save All", "Revert All", "Cancel"});
    // Cancel, or any answer but the first two, counts as not done, and so does a save or revert
    // that fails.
    const bool done = answer == 1 ? editor.save(true) : answer == 2 ? editor.revert(true) : false;
    if (!done) return false;
  }
  open_request(print_file.empty() ? editor.config().pages.at(0).database : print_file);
  return true;
}

namespace {

// A work area without buffering has no pending rows by this test.
bool holds_changes(table::WorkArea& a) { return a.buffered() && !a.modifiedRows().empty(); }

// Back on a record noted before a save or revert; a row that went with a revert leaves the
// table on its first record.
void back_to(table::WorkArea& a, long noted) {
  // A negative number is looked for among the changed rows, a positive one is compared with the
  // record count. After a revert, row -2 is no longer among them and the table goes to its top; 0
  // makes no move.
  const std::vector<long> rows = a.modifiedRows();
  const bool there = noted < 0 ? std::find(rows.begin(), rows.end(), noted) != rows.end()
                               : noted > 0 && noted <= static_cast<long>(a.recordCount());
  if (there) a.goRow(noted);
  else if (noted != 0) a.goTop();
}

}  // namespace

// Returns true when the table has no changes left and the request was opened. `save_revert` gets
// true after a save or revert that left changes behind and false when none remain; after Cancel it
// is not called.
bool checkforchanges(Editor& editor, const std::string& table,
                     const std::function<void(const std::string&)>& open_request,
                     const std::function<void(bool)>& save_revert) {
  table::WorkArea& a = editor.session().select(upper(table));
  // Noted before the question, because a save, a revert or the request itself can move the record
  // pointer; `back_to` restores it at the end in each case.
  const long noted = a.eof() ? 0 : a.rowId();
  int answer = 0;
  if (holds_changes(a)) {
    answer = frame::ask_message(1710, {}, "", {"Save All", "Revert All", "Cancel"});
    if (answer == 1) editor.save(true);
    if (answer == 2) editor.revert(true);
  }
  // Success is read from the table itself, not from what `save` or `revert` returned. After Cancel
  // the changes are still there with neither answer given, so no error message follows.
  const bool pending = holds_changes(editor.session().select(upper(table)));
  if (pending && (answer == 1 || answer == 2)) {
    frame::ask_message(answer == 1 ? 1703 : 1704, {}, "exclaim", {"Ok"});
    if (save_revert) save_revert(true);
  }
  if (!pending) {
    if (save_revert) save_revert(false);
    open_request(table);
  }
  back_to(editor.session().select(upper(table)), noted);
  return !pending;
}

}  // namespace vy::editors
