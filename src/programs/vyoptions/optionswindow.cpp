#include "programs/vyoptions/optionswindow.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <fstream>
#include <iostream>

#include "editors/catalog.h"
#include "editors/window/onegrid.h"
#include "frame/folder.h"
#include "frame/texts.h"
#include "maintenance/headercheck.h"
#include "maintenance/rebuild.h"
#include "maintenance/security.h"

namespace vy::vyoptions {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

ui::acommandbutton* button(QWidget* parent, const char* name, const char* caption) {
  auto* b = new ui::acommandbutton(parent);
  b->setObjectName(name);
  b->setText(caption);
  b->setMinimumWidth(200);
  return b;
}

}  // namespace

void WindowProgress::open(int message, int total) {
  bar_ = std::make_unique<ui::processingstatusbar>(message, total);
  bar_->show();
  done_ = 0;
  QApplication::processEvents();
}

void WindowProgress::show(int message, const std::vector<std::string>& params) {
  if (!bar_) return;
  bar_->updatethermometer(++done_, frame::translatemessage(message, params));
  QApplication::processEvents();
}

void WindowProgress::busy(int message) {
  busy_ = std::make_unique<ui::startupprocessing>(message);
  busy_->show();
  QApplication::processEvents();
}

void WindowProgress::end() {
  bar_.reset();
  busy_.reset();
}

optionswindow::optionswindow(maintenance::Env& env) : aform("vyoptions"), env_(env) {
  setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setWindowTitle(q(env.p.mqelsysname + "-OPTIONS"));
  setMinimumSize(520, 360);
  resize(640, 420);

  auto* layout = new QVBoxLayout(this);
  auto* routines = new QGridLayout;
  cmdCheckHeaders = button(this, "cmdCheckHeaders", "&Check Table Headers");
  cmdRebuild = button(this, "cmdRebuild", "&Rebuild Tables and Indexes");
  cmdRights = button(this, "cmdRights", "&User Rights");
  cmdExit = button(this, "cmdExit", "E&xit");
  cmdEdit = button(this, "cmdEdit", "&Edit Table");
  cboTable = new ui::acombobox(this);
  cboTable->setObjectName("cboTable");
  for (const editors::EditorDesign& d : editors::plant_editors())
    cboTable->addItem(q(d.title), q(d.config.pages[0].database));
  const std::pair<ui::acommandbutton*, const char*> rows[] = {
      {cmdCheckHeaders, "Checks the header of every table and of the recent history files."},
      {cmdRebuild, "Rebuilds every table and index from the data dictionary when the program ends."},
      {cmdRights, "Shows the restrictions of this user in VyOptions."},
      {cmdEdit, nullptr},
      {cmdExit, "Ends VyOptions (and runs a requested rebuild)."},
  };
  int row = 0;
  for (const auto& [b, text] : rows) {
    routines->addWidget(b, row, 0);
    if (!text) {
      routines->addWidget(cboTable, row++, 1);  // the editor opens on the table chosen here
      continue;
    }
    auto* label = new QLabel(text, this);
    label->setWordWrap(true);
    routines->addWidget(label, row++, 1);
  }
  routines->setColumnStretch(1, 1);
  layout->addLayout(routines);
  lstResults = new ui::alistbox(this);
  lstResults->setObjectName("lstResults");
  layout->addWidget(lstResults, 1);
  note("Data folder: " + env.p.datadir);

  connect(cmdCheckHeaders, &QPushButton::clicked, this, [this] { check_headers(); });
  connect(cmdRebuild, &QPushButton::clicked, this, [this] { request_rebuild(); });
  connect(cmdRights, &QPushButton::clicked, this, [this] { show_rights(); });
  connect(cmdExit, &QPushButton::clicked, this, [this] { close(); });
  connect(cmdEdit, &QPushButton::clicked, this,
          [this] { edit_table(cboTable->currentData().toString().toStdString()); });
  init();
  initdone = true;
  unlockform({}, {}, true);
  cmdCheckHeaders->setFocus();
}

void optionswindow::note(const std::string& line) {
  std::cerr << "VYOPTIONS-NOTICE " << line << std::endl;
  lstResults->addItem(q(line));
  lstResults->scrollToBottom();
}

void optionswindow::check_headers() {
  const std::string log = env_.log().path();
  const size_t before = read_all(log).size();
  maintenance::HeaderCounts counts;
  const int result = maintenance::CheckHeader(env_, true, false, &counts);
  if (result < 0) {
    note("Header check: not done (see the message).");
    return;
  }
  note("Header check: " + std::to_string(counts.damaged) + " damaged, " + std::to_string(counts.readonly) +
       " read-only.");
  // The findings as Error.txt holds them: one line per file.
  const std::string added = read_all(log).substr(before);
  std::string table;
  for (size_t at = 0, end; at < added.size(); at = end + 1) {
    end = added.find('\n', at);
    if (end == std::string::npos) end = added.size();
    std::string line = added.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Table with error: ", 0) == 0) table = line.substr(18);
    if (line.rfind("Error message: ", 0) == 0) note("  " + table + ":" + line.substr(14));
  }
}

void optionswindow::request_rebuild() {
  bool cancel = false;
  maintenance::set_index_bld(env_, {.end_event_loop = [this] { close(); }}, cancel);
  if (env_.p.mbuild_idx) note("Rebuild requested: it runs when VyOptions ends.");
}

void optionswindow::show_rights() {
  if (!frame::file_exists(env_.p.datadir, "securtbl.dbf") &&
      env_.settings.get("VyCommon", "DisableSecurityCheck", "T", "ini") != "T") {
    note("User rights: securtbl.dbf is missing; no changes are allowed.");
    return;
  }
  const maintenance::Rights r = maintenance::checksecurity(env_, "VYOPTIONS");
  if (const bool* all = std::get_if<bool>(&r)) {
    note(*all ? "User rights: no restrictions are kept; every right."
              : "User rights: this user has no row; no changes are allowed.");
    return;
  }
  const std::string& letters = std::get<std::string>(r);
  note("User rights: " + (letters.empty() ? std::string("no restrictions") : "restricted " + letters) + ".");
}

void optionswindow::edit_table(const std::string& table) {
  const editors::EditorDesign* design = editors::find_editor(table);
  if (!design) {
    note("No editor for the table " + table + ".");
    return;
  }
  auto form = editors::make_editor(*design, env_.p, env_.settings, maintenance::user_restrictions(env_, "VYOPTIONS"), this);
  form->setAttribute(Qt::WA_DeleteOnClose);
  if (!form->open_editor()) return;
  note("Editing " + design->title + " (" + table + ").");
  form.release()->show();
}

}  // namespace vy::vyoptions
