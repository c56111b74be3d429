#include "programs/vyoptions/forms.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <filesystem>

#include "editors/layout.h"
#include "editors/window/filterbuild.h"
#include "editors/window/lookuplists.h"
#include "editors/window/memoedit.h"
#include "editors/window/multipage.h"
#include "editors/window/printstart.h"
#include "frame/ids.h"
#include "frame/prompt.h"
#include "imports/handover.h"
#include "maintenance/security.h"
#include "programs/vyoptions/orderids.h"
#include "platform/text/text.h"

namespace vy::vyoptions {

namespace {

using namespace editors;

ui::PrintRunner& runner() {
  static ui::PrintRunner r;
  return r;
}

// The delivered order list, put into the data folder when the plant has none.
void deliver_layout(const std::string& datadir) {
  if (!std::filesystem::exists(datadir + "orderlist.frx")) write_layout(datadir + "orderlist.frx", order_list_layout());
}

// The definition screen of a lookup table: the user names the new code, which is added to
// the table and handed back.
DefineScreen definition_screen(const std::string& datadir, QWidget* parent) {
  return [datadir, parent](const LookupSource& s, const std::string& proposed) -> std::optional<std::string> {
    bool ok = false;
    const std::string code = text::trim(QInputDialog::getText(parent, QString::fromStdString(s.screen), "New code:",
                                                              QLineEdit::Normal, QString::fromStdString(proposed), &ok)
                                            .toStdString());
    if (!ok || code.empty()) return std::nullopt;
    table::Session session;
    session.use(datadir + s.table + ".dbf").append({{s.code, Value::text(code)}});
    return code;
  };
}

ui::agridcolumn column(const char* field, const char* caption, int width) {
  ui::agridcolumn c;
  c.name = std::string("Column_") + field;
  c.controlsource = field;
  c.caption = caption;
  c.width = width;
  return c;
}

void report(maintenance::Env& env, table::Session& session, const std::string& table, QWidget* parent) {
  deliver_layout(env.p.datadir);
  auto* form = new qelreportform(env.p, env.settings, session, runner(), {"orderlist", table, "Printing the order list"},
                                 parent);
  form->setAttribute(Qt::WA_DeleteOnClose);
  if (form->start()) form->show();
  else delete form;
}

bool orders(maintenance::Env& env, QWidget* parent) {
  EditorConfig c;
  c.name = "ORDER_EDIT";
  c.pages = {{"schedule", "ORDID", "", ""}, {"items", "ORDID", "", ""}};
  c.settingsfield = "OrderEditOrdid";
  c.userrestrictions = maintenance::user_restrictions(env, "VYOPTIONS");
  std::vector<PageDesign> pages = {
      {"Orders",
       {column("ORDER", "Order", 110), column("MACHINE", "Machine", 60), column("MATERIAL", "Material", 100),
        column("PCODE", "Product Code", 100), column("CUSTNAME", "Customer", 150), column("CUSTSTATE", "State", 50),
        column("FOOTAGE", "Feet", 70),
        column("STATUS", "Status", 70)}},
      {"Items",
       {column("ITMID", "Item", 70), column("SEQUENCE", "Sequence", 70), column("QTY", "Qty", 50),
        column("LENGTH", "Length", 70), column("BUNDLE", "Bundle", 50), column("PART_NUM", "Part", 120)},
       [](table::WorkArea& order) { return "Items of order " + text::trim(order.field("ORDER").asText()); },
       "bundle"}};
  auto* form = new frmmultipagegrids("ORDER_EDIT", env.p, env.settings, c, std::move(pages), parent);
  form->setAttribute(Qt::WA_DeleteOnClose);
  form->setWindowTitle(QString::fromStdString(env.p.mqelsysname + " - Orders"));
  form->grids[1]->MultiSelectEnabled = true;  // several items go at once
  // A new or copied order or item gets an id of its own as it is added: the order's id is no
  // column the user can type, its items need it as their key, and a copy would share its id.
  form->copycurrentrecord = [form, &env](char letter, int slot) {
    static constexpr const char* kIdFields[] = {"ORDID", "ITMID"};
    if (letter == 'E' && slot <= 2) give_fresh_id(env.p, form->editor().area(slot - 1), kIdFields[slot - 1]);
  };
  // Another user may have stored an added row's id since: the row takes a fresh one, and a new
  // order's items go with it.
  form->editor().before_walk = [form, &env, walk = std::move(form->editor().before_walk)] {
    renew_taken_ids(env.p, form->editor().area(0), "ORDID", &form->editor().area(1));
    renew_taken_ids(env.p, form->editor().area(1), "ITMID");
    form->editor().area(0);
    if (walk) walk();
  };
  // Add Other adds an order the way the user last added one: a copy of the current order
  // after a copy, else a blank order, without the question. On the items page it is Add.
  form->add_addother("Add &Other", [form] {
    if (form->lastactivepage == 1) form->add(form->lastaddtype == "COPY");
    else form->add();
  });
  form->add_lookup(LookupKind::Material, "Material", definition_screen(env.p.datadir, form));
  cbolookup* customer = form->add_lookup(LookupKind::Customer, "Customer", definition_screen(env.p.datadir, form));
  customer->engine.choose_customer = [form](const std::vector<std::string>& names) {
    QStringList items;
    for (const std::string& n : names) items << QString::fromStdString(n);
    bool ok = false;
    const QString chosen = QInputDialog::getItem(form, "Customer", "Which customer?", items, 0, false, &ok);
    return ok ? static_cast<int>(items.indexOf(chosen)) : -1;
  };
  auto* state = new cbostate([form]() -> table::WorkArea& { return form->editor().area(0); }, "CUSTSTATE",
                             form->record_panel);
  state->setObjectName("cbostate");
  state->updatecountry = [form](const std::string& country) {
    form->editor().area(0).replace("CUSTCNTRY", Value::text(country));
  };
  state->enable_save = [form] {
    form->Command_Save->setEnabled(true);
    form->Command_Revert->setEnabled(true);
  };
  if (form->add_cell_control("CUSTSTATE", state, [state] { state->reload(); }) < 0)
    form->add_record_control("State", state, [state] { state->reload(); });
  // The display order of the orders and their items.
  auto* order_box = new QWidget(form->record_panel);
  auto* order_row = new QHBoxLayout(order_box);
  order_row->setContentsMargins(0, 0, 0, 0);
  auto* descending = new ui::acheckbox(order_box);
  descending->setObjectName("chkdescending");
  descending->setText("Descending");
  auto* order = new cbodisporder(form->session(), {{"Order number", "ordid"}, {"Machine and sequence", "machseq"},
                                                   {"As entered", ""}},
                                 descending, order_box);
  order->setObjectName("cbodisporder");
  order->database = "SCHEDULE";
  order->redisplay = [form] { form->refresh(); };
  order_row->addWidget(order, 1);
  order_row->addWidget(descending);
  form->add_record_control("Display order", order_box, [] {});
  form->print_request = [&env, form](const std::string& table) { report(env, form->session(), table, form); };
  if (!form->open_editor({.slot3_optional = true})) {
    delete form;
    return false;
  }
  form->show();
  return true;
}

bool filter(maintenance::Env& env, QWidget* parent) {
  FilterQuery q{env.p.datadir + "schedule.dbf", "SCHEDULE", "STATUS", false, false, env.p.datadir};
  auto* form = new frmfilterbuild(q, false, env.settings.get("VyCommon", "OrderStatusFilter", ""), parent);
  form->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(form, &QDialog::accepted, form, [&env, form] {
    env.settings.set("VyCommon", "OrderStatusFilter", std::string_view(form->filterresult));
  });
  form->show();
  return true;
}

bool memo(maintenance::Env& env, QWidget* parent) {
  // The exchange table, as a memo cell makes it, with the first order's print message.
  const std::string file = frame::tempfilename(env.p, "dbf", "M");
  table::Table::create(file, {{"MEM", 'M'}}, {}, true);
  std::string textof = "Notes for the order.";
  {
    table::Session s;
    table::WorkArea& o = s.use(env.p.datadir + "schedule.dbf", {.readOnly = true});
    if (o.goTop(); !o.eof())
      textof = "Order " + text::trim(o.field("ORDER").asText()) + "\r\nMaterial " +
               text::trim(o.field("MATERIAL").asText()) + "\r\nLoad at dock 3.";
    table::WorkArea& t = s.use(file, {.alias = "TEMPMEMO"});
    t.appendBlank();
    t.replace("MEM", Value::memo(textof));
  }
  auto* form = new frmeditmemo(file, false, false, parent);
  form->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(form, &QObject::destroyed, [file] { remove_layout(file); });
  form->show();
  return true;
}

// The file-import dialog as the order import's: "..." chooses a file, Import hands it to the
// communications program as its next order file, read there as a file dropped in.
bool import_orders(maintenance::Env& env, QWidget* parent) {
  auto* form = new frmimportfile("IMPORT_ORDERS", parent);
  form->setAttribute(Qt::WA_DeleteOnClose);
  form->setWindowTitle(QString::fromStdString(env.p.mqelsysname + " - Import Orders"));
  form->Command_Execute->setText("&Import");
  const auto chosen = [form] { return form->FileName->text().toStdString(); };
  QObject::connect(form->FileName, &QLineEdit::textChanged, form, [form, chosen] {
    std::error_code ec;
    form->Command_Execute->setEnabled(std::filesystem::is_regular_file(chosen(), ec) &&
                                      std::filesystem::file_size(chosen(), ec) > 0);
  });
  QObject::connect(form->Command_File, &QPushButton::clicked, form, [form, &env] {
    // Not a nested event loop: a shutdown while it is open closes it with the form.
    auto* chooser = new QFileDialog(form, "Import Orders", QString::fromStdString(env.p.datadir),
                                    "Order files (*.del *.csv *.txt);;All files (*)");
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFileMode(QFileDialog::ExistingFile);
    QObject::connect(chooser, &QFileDialog::fileSelected, form, [form](const QString& file) { form->FileName->setText(file); });
    chooser->open();
  });
  QObject::connect(form->Command_Execute, &QPushButton::clicked, form, [&env, chosen] {
    imports::HandOver h{env.p, env.settings, env.session, {}, {}};
    const int result = imports::handfiletocomm(h, "ORDERIN", chosen());
    if (result == 0)
      frame::ask("The orders were handed to the communications program: its next import reads them.", "answer", {"Ok"});
    else if (result == imports::kUnreadable)
      frame::ask("The file " + chosen() + " cannot be read.", "stop", {"Ok"});
    // the hand-over has told its other failures itself
  });
  form->FileName->setText(QString::fromStdString(env.p.datadir + "samples/OrderIn.del"));
  form->show();
  return true;
}

}  // namespace

bool open_form(maintenance::Env& env, const std::string& name, QWidget* parent) {
  if (name == "orders") return orders(env, parent);
  if (name == "report") {
    static table::Session session;
    report(env, session, "schedule", parent);
    return true;
  }
  if (name == "filter") return filter(env, parent);
  if (name == "memo") return memo(env, parent);
  if (name == "import") return import_orders(env, parent);
  return false;
}

}  // namespace vy::vyoptions
