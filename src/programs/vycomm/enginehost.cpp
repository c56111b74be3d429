/*
 * Hosts one communication engine: it creates the engine, registers the jobs the engine runs,
 * drives it from a Qt timer and takes it down again. `create_engine` comes first, since the
 * service and the run control need a live engine; `run` then stays in the event loop until `stop`.
 * With a display the timer belongs to the engine's window, without one to a hidden timer, and both
 * lead to `tick`. `EngineObjects` answers questions about windows and objects from the same host,
 * so VYCOMM can be looked up even when no window exists.
 */
#include "enginehost.h"

#include <cstdlib>

#include "frame/control.h"
#include "frame/ids.h"
#include "imports/bundleimport.h"
#include "imports/coilimport.h"
#include "imports/customerimport.h"
#include "imports/dxfscan.h"
#include "imports/materialimport.h"
#include "imports/orderimport.h"
#include "imports/partimport.h"
#include "imports/pcodeimport.h"
#include "imports/xmlimport.h"
#include "labels/labeljobs.h"
#include "link/engineport.h"
#include "link/properties.h"
#include "link/window/engineports.h"
#include "lists/errstats.h"
#include "lists/listjobs.h"
#include "lists/pollcycle.h"
#include "machinedata/jobs.h"
#include "orders/autodelete.h"
#include "orders/download.h"
#include "orders/downloads.h"
#include "orders/recall.h"
#include "orders/reconcile.h"
#include "platform/text/text.h"
#include "orders/scheduler.h"
#include "production/processor.h"
#include "production/returns.h"
#include "sql/sqljobs.h"
#include "ui/about.h"
#include "ui/screenprint.h"

namespace vy::vycomm_program {

EngineHost::EngineHost(frame::Program& p, Settings& s, table::Session& session, bool display)
    : p_(p), settings_(s), session_(session), display_(display) {}

// `close_windows` and `unbind` delete these same objects without resetting the members, so the
// members have to turn null with their object, as a `QPointer` does. With raw pointers this would
// delete twice.
EngineHost::~EngineHost() {
  delete window_.data();
  delete screen_print_.data();
}

bool EngineObjects::window_exists(const std::string& name) const {
  return (host_.engine && text::upper(name) == "VYCOMM") || WindowObjects::window_exists(name);
}

// Answers for the engine, its port and its status timer; any path not under VYCOMM, or any path
// while there is no engine, goes to the base class.
std::optional<std::vector<frame::Property>> EngineObjects::object(const std::string& path) const {
  const std::string name = text::upper(path);
  // VYCOMM has six characters, so a longer name must have a dot at index 6: "vycomm.rs485" passes,
  // "VYCOMM2" goes to the base class.
  if (!host_.engine || !name.starts_with("VYCOMM") || (name.size() > 6 && name[6] != '.'))
    return WindowObjects::object(path);
  auto number = [](const char* n, double v) { return frame::Property{n, {Value::number(v)}}; };
  auto flag = [](const char* n, bool v) { return frame::Property{n, {Value::logical(v)}}; };
  if (name == "VYCOMM") {
    std::vector<frame::Property> props = link::engine_properties(*host_.engine);
    if (const link::commwindow* w = host_.window()) {
      const std::vector<frame::Property> form = w->properties();
      // The form's properties are put ahead of the engine's; without a window the engine's stand
      // alone.
      props.insert(props.begin(), form.begin(), form.end());
    }
    return props;
  }
  if (name == "VYCOMM.RS485") return link::port_properties(*host_.engine->Rs485);
  if (name == "VYCOMM.TMRSTATUS") {
    if (const link::QtStatusTimer* t = host_.status_timer())
      return std::vector<frame::Property>{number("INTERVAL", t->interval()), flag("ENABLED", t->active())};
    return std::nullopt;
  }
  // Other members under VYCOMM belong to the form, so without a window there is nothing to find.
  return host_.window() ? WindowObjects::object(path) : std::nullopt;
}

std::string EngineObjects::output_window() const {
  const std::string active = WindowObjects::output_window();
  return active.empty() && host_.engine ? "VYCOMM" : active;
}

frame::Lines EngineObjects::window_definitions() const {
  frame::Lines out = WindowObjects::window_definitions();
  // Without a display the engine is the form VYCOMM with no window of its own.
  if (host_.engine && !host_.window())
    out.insert(out.begin(), definition_line("VYCOMM", ui::engine_title(host_.program()), "hidden  (no display)"));
  return out;
}

// The engine pointer is set early in `create_engine`, so the pointer alone is not enough:
// `engine_initialised_` turns true only after `Init` has returned. A window must also report its
// own `initdone`.
bool EngineHost::window_up() const {
  if (!engine || !engine_initialised_) return false;
  return window_ ? window_->initdone : hidden_timer_ != nullptr;
}

// Null until `create_engine` has made the window or the hidden timer, so callers must test it.
const link::QtStatusTimer* EngineHost::status_timer() const {
  if (window_) return &window_->status_timer();
  return hidden_timer_.get();
}

// One timer event. `RunEnds` is caught here with or without a handler, its quit flag is kept for
// `run` to return, and the event loop is told to end.
void EngineHost::tick() {
  // The status timer's event is the engine form's member; failures in it name the engine.
  frame::Routine routine(p_.stack, "VYCOMM.TMRSTATUS.TIMER");
  try {
    if (!hooks_.handler) return engine->tick();
    frame::guarded(*hooks_.handler, p_, 0, "tmrstatus.timer", [this] { engine->tick(); });
  } catch (const frame::RunEnds& end) {
    quit_ = end.quit;
    ended_ = true;
    stop();
  }
}

// False when `Load` fails: the engine is dropped again, so the null tests elsewhere hold, and no
// window, timer or run control has been made.
bool EngineHost::create_engine() {
  engine = std::make_unique<link::vycomm>(link::EngineEnv{p_, settings_, session_, jobs},
                                          [](link::vycomm& e) { return std::make_unique<link::EnginePort>(e); });
  auto processor = std::make_shared<production::RecordProcessor>();
  production::register_production_work(jobs, processor);  // the poll array's fill opens history files
  if (!engine->Load()) {
    engine.reset();
    return false;
  }
  link::register_port_startup(jobs, display_ && !hooks_.scripted);
  labels::register_label_jobs(jobs);
  orders::register_order_jobs(jobs);
  orders::register_scheduler_jobs(jobs);
  machinedata::register_machinedata_jobs(jobs);
  lists::register_list_jobs(jobs);
  lists::register_poll_cycle_jobs(jobs);
  lists::register_controller_list_jobs(jobs);
  // The history rows of recalled, imported and deleted orders are the production side's.
  const orders::OrderHooks order_hooks{[](link::vycomm& e, const std::string& reason) { production::return_notify(e, reason); }};
  // These callbacks dereference `engine` when called, not now, so they may run only while the host
  // has an engine. `order_hooks` is a local and is therefore captured by copy.
  imports::OrderImportServices import_services;
  import_services.recall_order_now = [this, order_hooks](double machine, const std::string& order,
                                                         const std::string& material, const std::string& pcode,
                                                         const std::string& address) {
    return orders::recall_order_now(*engine, machine, order, material, pcode, address, order_hooks);
  };
  // Date and time are passed on here, whereas `order_hooks` leaves them empty and so stamps its
  // notices with the present moment.
  import_services.return_notify = [this](const std::string& reason, Date date, const std::string& time) {
    production::return_notify(*engine, reason, date, time);
  };
  import_services.notice_held = [this](const std::string& reason, Date date, const std::string& time) {
    return production::notice_held(*engine, reason, date, time);
  };
  // Shared, as are the part import and the callbacks below: the XML import is given the same
  // objects as the separate import jobs.
  const auto order_import = std::make_shared<imports::OrderImport>(std::move(import_services));
  const auto part_import = std::make_shared<imports::PartImport>();
  // The same two callbacks again, in the form the bundle and XML imports take; `import_services`
  // has already been moved from.
  const imports::OrderNotify notify{
      [this](const std::string& reason, Date date, const std::string& time) {
        production::return_notify(*engine, reason, date, time);
      },
      [this](const std::string& reason, Date date, const std::string& time) {
        return production::notice_held(*engine, reason, date, time);
      }};
  const imports::CoilHistory history = [](link::vycomm& e, const link::CoilMove& move) { production::coil_history(e, move); };
  const imports::CoilHistoryHeld held = [](link::vycomm& e, const link::CoilMove& move) {
    return production::coil_history_held(e, move);
  };
  imports::register_order_import(jobs, order_import);
  imports::register_part_jobs(jobs, part_import);
  imports::register_dxf_jobs(jobs, std::make_shared<imports::DxfScan>());
  imports::register_pcode_import(jobs);
  imports::register_material_import(jobs);
  imports::register_customer_import(jobs);
  imports::register_bundle_import(jobs, notify);
  imports::register_coil_import(jobs, history, std::chrono::seconds(2), held);
  imports::register_xml_import(
      jobs, std::make_shared<imports::XmlImport>(imports::XmlImportServices{order_import, part_import, notify, history, held}));
  orders::register_download_jobs(jobs);
  const std::shared_ptr<sql::SqlExchange> sql_exchange = sql::register_sql_jobs(jobs);
  // The processor was registered before `Load`, when no SQL exchange existed, so its coil lookup
  // is supplied now. The lambda holds a shared pointer, which keeps the exchange alive as long as
  // the lookup.
  processor->coils->use_sql([sql_exchange](link::vycomm& e, double machine, const std::string& coil,
                                           const std::string& material, bool retry) {
    return sql_exchange->check_coil_sql(e, machine, coil, material, retry).result;
  });
  orders::register_deletion_jobs(jobs);
  orders::register_recall_jobs(jobs, order_hooks);
  run_control = std::make_unique<link::RunControl>(*engine, link::RunControlHooks{[this] { stop(); }, frame::tempfolder()});
  if (display_) {
    link::commwindow::Hooks hooks;
    hooks.tick = [this] { tick(); };
    // `hooks_` is looked at when the event comes, so a hook set after the window was made still
    // works and an unset one does nothing.
    hooks.err_stats = [this] {
      if (hooks_.err_stats) hooks_.err_stats();
    };
    hooks.exit_program = [this] { stop(); };
    hooks.break_in = [this] {
      if (hooks_.break_in) hooks_.break_in();
    };
    window_ = new link::commwindow(*engine, std::move(hooks));
    window_->show();
  } else {
    // Without a display this timer calls the same `tick`, and the engine is attached to it with no
    // window. Either way the timer exists before `Init` runs.
    hidden_timer_ = std::make_unique<link::QtStatusTimer>([this] { tick(); });
    engine->attach(nullptr, hidden_timer_.get());
  }
  engine->Init();
  engine_initialised_ = true;
  return true;
}

void EngineHost::stats_bar(bool shown, const std::string& unit) {
  if (engine) {
    // Turned off, the counts start again from 0; turned on, the bar names the unit kept.
    engine->Rs485->ErrStatEn = shown;
    if (shown) engine->window.stats_unit = unit;
    // Runs after the switch is set but before the counts are cleared, so on turning off the last
    // counts are still there for the job.
    jobs.run(*engine, "errstats");
    if (!shown) engine->Rs485->aErrStat = {};
  }
  if (window_) window_->stats_bar(shown, unit);
}

void EngineHost::mark_menu(const std::string& entry, bool checked) {
  if (window_) window_->mark_menu(entry, checked);
}

void EngineHost::bind_screen_print() {
  if (display_ && !screen_print_) screen_print_ = ui::bind_screen_print();
}

void EngineHost::unbind() { delete screen_print_.data(); }

void EngineHost::about() {
  if (display_) ui::About("VYCOMM", true);
}

// Needs `create_engine` to have succeeded, because `serve` dereferences `run_control`. On false no
// notifier or timer has been made.
bool EngineHost::open_service() {
  if (!engine || !service_.open(frame::kServiceName, frame::kServiceTopic, engine->commgroup)) return false;
  // New clients wake the notifier; open conversations are looked at every few milliseconds,
  // each time answering only what has come, so that no client ever holds the tick.
  service_notifier_ = std::make_unique<QSocketNotifier>(service_.fd(), QSocketNotifier::Read);
  service_timer_ = std::make_unique<QTimer>();
  service_timer_->setInterval(5);
  const auto serve = [this] {
    link::RunControl& rc = *run_control;
    service_.serve({[this, &rc](const std::string& text) { return rc.dde_execute(text, service_.peer()); },
                    [&rc](const std::string& item) { return rc.dde_request(item); }});
    // `close_windows` resets this timer; should that happen while a request is being served, there
    // is nothing left to start or stop.
    if (!service_timer_) return;
    // The 5 ms timer runs only while a conversation is open; after the last one ends, the notifier
    // alone waits for the next client.
    if (service_.conversations() == 0) service_timer_->stop();
    else if (!service_timer_->isActive()) service_timer_->start();
  };
  QObject::connect(service_notifier_.get(), &QSocketNotifier::activated, serve);
  QObject::connect(service_timer_.get(), &QTimer::timeout, serve);
  // A pause's holder that died, or stopped renewing, gives the timer back.
  lease_timer_ = std::make_unique<QTimer>();
  // A timer of its own, since the 5 ms one stands still without conversations, which is how a dead
  // holder may leave things.
  lease_timer_->setInterval(1000);
  QObject::connect(lease_timer_.get(), &QTimer::timeout, [this] {
    if (run_control) run_control->pause_lapsed();
  });
  lease_timer_->start();
  return true;
}

std::string EngineHost::service_failure() const {
  return localservice::why_not_served(frame::kServiceName, frame::kServiceTopic, engine ? engine->commgroup : "0");
}

// The order matters: the service closes first so that no request reaches an engine being taken
// down, then `Destroy`, then the windows, and `Unload` last. Without an engine only the service is
// closed.
void EngineHost::close_windows() {
  service_notifier_.reset();
  service_timer_.reset();
  lease_timer_.reset();
  service_.close();
  if (!engine) return;
  engine->Destroy();
  // The engine's window is skipped because it is deleted outright below, not asked to close.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != window_) w->close();
  delete window_.data();
  engine->Unload();
}

bool EngineHost::run() {
  // A stop that came while a box of the start-up ran its own loop still counts.
  if (!stopping_) QApplication::exec();
  return quit_;
}

// Qt's `exit` does nothing to a loop that has not started, so `stopping_` carries an early stop
// over to `run`.
void EngineHost::stop() {
  stopping_ = true;
  QCoreApplication::exit(0);
}

}  // namespace vy::vycomm_program
