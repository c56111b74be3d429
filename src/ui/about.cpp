#include "ui/about.h"

#include <QEvent>
#include <QPixmap>
#include <QShowEvent>
#include <filesystem>

#include "frame/texts.h"
#include "platform/text/text.h"
#include "settings/settings.h"
#include "ui/dialogrules.h"
#include "ui/env.h"

namespace vy::ui {

namespace fs = std::filesystem;

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

std::string registry(const std::string& key, const char* def) {
  return env().settings ? env().settings->get("VyCommon", key, std::string_view(def))
                        : std::string(def);
}

std::string version_of(const fs::path& file) {
  if (!fs::exists(file) || !env().file_version) return about_version({});
  return about_version(env().file_version(file));
}

QString joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += (all.empty() ? "" : "\n") + l;
  return q(all);
}
}  // namespace

about::about(const std::string& word, bool at_startup, QWidget* parent)
    : aform("about", parent), mversion(word), CalledFrom(at_startup), notimer(!at_startup) {
  savesettings = false;
  fixed_place = true;
  popupname = mversion == "VYSHIP" ? "" : "help";
  setModal(true);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle("About CORVANE");
  setFixedSize(420, 300);

  lbltext = new QPlainTextEdit(this);
  lbltext->setObjectName("lbltext");
  lbltext->setGeometry(130, 12, 278, 170);
  lbltext2 = new QPlainTextEdit(this);
  lbltext2->setObjectName("lbltext2");
  lbltext2->setGeometry(130, 190, 278, 44);
  for (QPlainTextEdit* t : {lbltext, lbltext2}) {
    t->setReadOnly(true);
    t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
  logo = new aimage(this);
  logo->setObjectName("qel_logo");
  logo->setGeometry(12, 12, 108, 108);
  logo->setPixmap(QPixmap(q((progdir() / "qel_logo.jpg").string())));
  cmdClose = new acommandbutton(this);
  cmdClose->setObjectName("cmdClose");
  cmdClose->setGeometry(310, 260, 98, 26);
  cmdClose->setText("Close");
  chkShow = new acheckbox(this);
  chkShow->setObjectName("chkShow");
  chkShow->setGeometry(12, 262, 200, 22);
  chkShow->setText("Don't show on startup");
  Timer1 = new atimer(this);
  Timer1->setSingleShot(true);
  Timer1->setInterval(5000);
  init();

  // The running program knows its own version; the suite's other programs are asked for
  // their file's.
  if (mversion == "TRACKING") {
    slVersion = version_of(progdir() / "TRACKING.exe");
  } else {
    const fs::path comm = progdir() / "VYCOMM.exe";
    scVersion = mversion == "VYCOMM"
                    ? program().mstdver
                    : version_of(fs::exists(comm) ? comm : datadir() / "VYCOMM.exe");
    slVersion = version_of(progdir() / "VYLINK.exe");
  }
  const std::string value_name = show_about_value(mversion);
  chkShow->setChecked(registry(value_name, "TRUE") == "FALSE");

  AboutFacts f;
  f.sysname = program().mqelsysname;
  f.slversion = slVersion;
  f.scversion = scVersion;
  f.variant = program().mvarver;
  f.customer = program().mcver;
  f.language = registry("Language", "ENGLISH");
  f.language = text::upper(f.language);
  f.codepage = env().codepage;
  f.notice = frame::translatecaption("For support call");
  const Env::Maker& m = env().maker;
  f.contact = {m.company, m.address, program().mqelphone, m.email};
  f.odbc_installed = env().odbcinstalld;
  f.crystal_installed = !env().crystaldir.empty();
  lbltext->setPlainText(joined(about_lines(f)));
  lbltext2->setPlainText(joined(about_driver_lines(f)));

  connect(cmdClose, &QPushButton::clicked, this, [this] { done(0); });
  connect(Timer1, &QTimer::timeout, this, [this] { done(0); });
  connect(chkShow, &QCheckBox::clicked, this, [value_name](bool ticked) {
    if (env().settings) env().settings->set("VyCommon", value_name, ticked ? "FALSE" : "TRUE");
  });
  initdone = true;
  unlockform({}, {}, true);
}

void about::start_timer() {
  if (!notimer && !Timer1->isActive()) Timer1->start();
}

void about::showEvent(QShowEvent* e) {
  aform::showEvent(e);
  start_timer();
}

bool about::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate) start_timer();
  if (e->type() == QEvent::WindowDeactivate && isVisible()) done(0);
  return aform::event(e);
}

void About(const std::string& word, bool at_startup) {
  const bool show = !at_startup || about_at_startup(registry(show_about_value(word), "TRUE"));
  if (show) {
    about box(word, at_startup);
    box.exec();
  }
  program().ploadinglink = false;
}

}  // namespace vy::ui
