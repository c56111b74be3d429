// `vycomm`: the communications engine of one comm group.
//
// The engine owns its state (poll array and unit map, port object, configuration, pending
// work, period stamps, run-control flags) and runs one tick of the main loop when asked.
// It opens no window: its window reads it and is told through `EngineView`, and its status
// timer is a `StatusTimer` the program backs with a real timer (tests call `tick` directly).
// Time comes from the program's clock. The work of other subsystems runs through the job
// registry (see jobs.h); the names the tick uses are the operations' own.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "frame/program.h"
#include "frame/texts.h"
#include "link/config.h"
#include "link/jobs.h"
#include "link/pollarray.h"
#include "link/port.h"
#include "link/rs485.h"
#include "link/statusreply.h"
#include "platform/table/session.h"

namespace vy {
class Settings;
}

namespace vy::link {

struct OwedSend;

// What the engine tells its window. Every member may be left as it is.
class EngineView {
 public:
  virtual ~EngineView() = default;
  virtual void updatevalue(const std::string& /*text*/) {}  // the activity line
  virtual void state_changed() {}  // views, buttons, message list or poll array changed
  virtual void hourglass(bool /*on*/) {}
  virtual void alert() {}        // a message was listed: window to the front, bell
  virtual void show_normal() {}  // the window in its normal state, shown
};

// The status timer: its interval, whether it runs, and a restart of its count. This base
// only keeps the state; the program's timer derives from it.
class StatusTimer {
 public:
  virtual ~StatusTimer() = default;
  virtual void setInterval(int ms) { interval_ = ms; }
  virtual void setEnabled(bool on) { enabled_ = on; }
  virtual void restart() { ++restarts_; }
  int interval() const { return interval_; }
  bool enabled() const { return enabled_; }
  int restarts() const { return restarts_; }

 private:
  int interval_ = 100;
  bool enabled_ = false;
  int restarts_ = 0;
};

enum class View { PortStatus, Activity, Errors };

struct PendingWork {
  bool LookForFiles = false, Schedule_To_Process = false, Patterns_To_Update = false,
       Materials_To_Update = false, Orders_To_Update = false, Items_To_Update = false,
       Recalls_To_Process = false, Returns_To_Process = false, retrycheckcoil = false,
       openorderrequests = false, check_ports = false;
};

// The states of the window's controls that the engine's own steps read or set.
struct WindowState {
  View view = View::PortStatus;
  bool cmdckoffline_enabled = false;  // until the first tick's off-line check
  bool cmdImport_enabled = false;     // until the end of the first tick
  bool cmdClear_visible = false;
  bool cmdportstatus_enabled = true;
  std::string stats_unit = "Unit 1";  // first panel of the statistics bar
  bool stats_visible = false;          // the statistics bar and its three count panels
  std::string stats_good, stats_noresp, stats_bad;
  int activerecord = 0;               // the port grid's current row of `portlist`
};

struct EngineEnv {
  frame::Program& program;
  Settings& settings;
  table::Session& session;
  JobRegistry& jobs;
};

// Makes the engine's port object; the engine passes itself. Without one the engine gets the
// library-less base, on which every exchange fails.
using PortFactory = std::function<std::unique_ptr<PortObject>(vycomm&)>;

class vycomm {
 public:
  explicit vycomm(EngineEnv env, const PortFactory& make_port = {});
  virtual ~vycomm();
  vycomm(const vycomm&) = delete;
  vycomm& operator=(const vycomm&) = delete;

  // The window and the timer; neither is owned. Without them the engine runs alone.
  void attach(EngineView* view, StatusTimer* timer);

  // Life cycle: Load (false: no engine, message 10250 shown), Init, then ticks; Destroy and
  // Unload once at the end.
  bool Load();
  void Init();
  void Destroy();
  void Unload();

  // One tick of the main loop.
  void tick();

  // The window title: "CORVANE-COMM", "CORVANE-COMM #3".
  std::string title() const;

  // Buttons of the window.
  void cmdckoffline_click();
  void cmdImport_click();
  void show_view(View v);
  // A click on the first panel of the statistics bar: the next active unit of the group.
  void next_stats_unit();

  // Run control seen by the tick.
  bool checksleepstatus();
  bool vycomm_enabled();

  // The poll array (initial: at start-up and wake-up; false: a refresh keeping counts).
  void fillpollarray(bool initial);
  // The row of the machine's unit, or nullptr when its unit has none.
  PollRow* poll_row(double machine);
  // Writes the downloads and list resets the controller is owed into its `poll` row when they
  // changed since it was last written (link/owed.h); the next fill takes them up again.
  void keep_owed(PollRow& row);
  void keep_owed(double machine);
  // Runs the job that pays `owed` for the controller of `row` with `args` after the machine,
  // and keeps what is still owed; the job's result.
  bool pay_owed(PollRow& row, const OwedSend& owed, const std::vector<std::string>& args);
  // The port list positioned on the row of a port name; nullptr without one. The rows of the
  // names are remembered and checked on use, so an exchange reads one row, not the list.
  table::WorkArea* portlist_row(const std::string& name);

  // The port array and the port list from `commport` and the configured ports.
  void initportarray();
  // Reloads the configuration, closes the ports, rebuilds the port list and opens every
  // port: "T", or the text of message 10267 (no port) or 10237 (the default port failed).
  std::string reset_comm_port();
  // Opens every port of the port list marked closed, forced.
  void check_closed_ports();
  // Link supervision: a controller off line at once (its port closed when asked and a
  // network port), the off-line bits of a port (unit 1 to 90, or 999 the whole port), the
  // alive probe, the version query (the level learnt; model, version and level passed in and
  // out) and the echo test of the command numbering.
  void take_machine_offline(double machine, bool close);
  void update_machsoff(int port_row, int unit, bool set, bool close);
  // Inside a tick a pass probes for at most one poll interval (at least one controller) and
  // the next ticks go on where it stopped; from the button it runs whole.
  void check_offline_controllers(bool all_ports, bool ping_first);
  bool probe_unfinished() const { return probe_pass_.open; }
  double get_uart_version(bool try_once, double machine, std::string& model, std::string& version, double& level,
                          bool no_transmit_id);
  void echoresponsetest();
  // The status poll of every on-line controller, or of one unit.
  void get_status(double unit = 0);
  // The customer firmware (level 1.11) names a material by gauge, colour and width: the
  // `material` row that has them (colour compared on its first seven characters, as the item
  // frame sends it); empty when none has.
  std::string kelm_material(double gauge, const std::string& colour, double width);
  // The link callbacks of the port object, given the unit.
  void timeout_error(int unit);
  void good_xmit(int unit);
  void communications_error(int unit);

  // Configuration.
  void load_defaults();
  bool load_configuration(bool verify);
  bool save_configuration();
  // The activity codes of the scheduled jobs and the tracking switches.
  void readactivitytimes();
  // The import file names again (each kept when its key is missing) and "ConvertItems".
  void readimportnames();
  // The member `Custprintmessage`'s start: the label macro catalogue, only with coil labels on.
  void custprintmessage_init();

  // Housekeeping jobs.
  void update_footage_left_in_poll();
  void mark_unneeded_patterns();
  static std::string sec2time(double seconds);

  bool chk4items2send(bool closing);
  // Step 30: hands the finished export buffers to their destination.
  void move_export_files();
  // Site-specific half-hour work; empty here.
  virtual void HalfHourHook() {}

  // The activity line: shows the translated text and the suffix, and logs both untranslated.
  void updatevalue(const std::string& text, const std::string& suffix = {});
  void updateproclog(const std::string& text);
  const std::string& activity() const { return activity_; }
  // Puts a kept activity text back: shown, not logged.
  void restorevalue(const std::string& text);
  // An operator message: listed (on PC, or on the controller with DisplayMessages), shown on
  // the screen of `machine`'s controller when asked, logged to `mesglog`. True when the
  // controller accepted the display command.
  bool display_message(const std::string& kind, bool on_controller, bool on_pc, double machine,
                       const frame::Message& message, const std::vector<std::string>& params = {},
                       bool show = false);
  // A PC-only message without a controller.
  void display_message(const std::string& kind, const std::string& text);
  // One row of the shared `error` table, stamped now; the machine as its three-character id.
  struct ErrorRow {
    std::string error, desc;
    double machine = 0;
    std::string order = {}, material = {}, pcode = {};
  };
  void error_row(const ErrorRow& row);
  const std::vector<std::string>& lstErrors() const { return messages_; }
  // A controller's message buffer, for other programs: "8C", or one line "8" + row + text; true
  // when the controller answered "T". Without a machine number, the current `poll` row's.
  bool clear_message_buffer(double machine = 0);
  bool add_msg_line(const std::string& row, const std::string& line, double machine = 0);
  bool validmachine(double machine);
  // Opens `commlog`, `proclog` and `mesglog`; rows of a later year are reported and kept.
  void open_logs();
  bool initiate_return_to_process();

  double now_minutes() const { return minutes(*program.clock); }
  bool due(int code) const;

  frame::Program& program;
  Settings& settings;
  table::Session& session;
  JobRegistry& jobs;
  std::unique_ptr<PortObject> Rs485;

  // Identity.
  std::string commgroup = "0";
  std::string comm_run_type = "SHOW";
  double comdresptest = 0;
  // Link.
  double Std_Timeout = 1000;
  double Max_Err_Count = 4;
  double pcodever = 2.02;
  double maxcorvaneuart = 3.29;
  // Timer.
  int Poll_Interval = 5000;
  int Short_Timer_Interval = 100;
  int Medium_Timer_Interval = 150;
  // Period stamps, minutes since 1980: the moment each period is next due.
  double One_Minute_Val = 0, Five_Minute_Val = 0, Ten_Minute_Val = 0, Thirty_Minute_Val = 0, Hour_Val = 0;
  ActivityTimes acts;
  Tracking track;
  Configuration cfg;
  // The SQL set-ups have passed their checks; set only when a check is asked for.
  bool sqlimpverified = false, sqlexpverified = false, websqlexpverified = false, sqlcoilverified = false;
  PendingWork pending;
  // Run control.
  bool InStatusTimer = false;
  bool vycomm_sleeping = false;
  int stopfilehndl = -1;
  std::string DDE_Result;
  bool nousertbl = false;
  // Nightly pack.
  double TimeToPackFiles = 0;
  bool Files_Packed = false, Ten_Minute_Warning = false, Three_Minute_Shutdown = false;
  // Export.
  int exporthandle = 0;
  double lastprodouterror = 0;
  // Labels.
  std::string labeltype = "COIL";
  double labellength = 0;
  std::string coillabelfile;
  std::vector<std::vector<Value>> availmacros;
  // Messages and logs.
  std::string lastprogmsg;
  bool DisplayMessages = true;
  double ProclogCount = 0;
  std::optional<double> mesglogcount;
  bool Check_Coils = false, Check_Production = false;
  // Poll array and what its fill sets.
  PollArray aPoll;
  UnitMap aMachine;
  std::vector<ShiftTime> aShiftTime;
  double echonumber = 0;
  // The echo wiring problem: shown at most once per 300 seconds.
  bool echoonerror = false;
  DateTime lastechoerror;
  // A general-history journal that cannot be written: told at most once per 300 seconds.
  DateTime lastjournalerror;
  bool oldvy100s = false;
  std::string printdonefile, reprintdonefile, printdonelevel, printstartfile, printcoilfile;
  bool printwhendone = false, printwhenstart = false, printwhencoilunload = false;
  // Window.
  WindowState window;

 private:
  void import_sequence(bool with_dxf);
  void run(const std::string& job, const JobArgs& args = {});
  void end_tick();
  // The links planted in the shared folders that the file layer met since the last call.
  void show_link_notes();
  void changed();
  bool move_one(const std::string& from, const std::string& to, const std::string& word);
  void report_move_failure(const std::string& word, const std::string& to, int error, const std::string& why);
  void print_addin_switches(bool has_nwrkprintr);
  double log_size() const;
  bool echo_problem_noticed() const;
  // Repeats a message-buffer command until an exchange succeeds or the controller is off line.
  bool message_buffer_command(double machine, const std::string& command);
  void echo_fault();
  void probe_one(PollRow& row, bool& ping);
  // Where an alive probe pass stopped for the tick's time budget.
  struct ProbePass {
    bool open = false;
    bool all_ports = false, ping_first = false;
    uint32_t rec = 1;    // the port list row it goes on with
    size_t poll = 0;     // the `aPoll` row it goes on with, within that port
    bool ping = false;   // that port's ping switch as it was left
    bool any_off = false;  // that port had off-line controllers before the stop
  };
  ProbePass probe_pass_;
  std::unordered_map<std::string, uint32_t> portlist_rows_;  // port name -> its port list row
  // The longest an alive probe of one controller can take.
  double probe_worst_seconds(const PollRow& row) const;
  // The unit's off-line bit on its port: set once its count reached the limit, or cleared.
  void offline_bit(int unit, bool set);
  bool echo_stop_ = false;
  // The status poll of one row, its status already asked when `asked` is given (the
  // reply, or nothing for a failed poll); false ends the pass.
  bool poll_one(PollRow& row, const std::optional<std::string>* asked = nullptr);
  // The status of every on-line controller that is alone on a network link, asked of
  // them all side by side so that a silent one holds only its own link: by poll row (from 0).
  // Empty with fewer than two such controllers; the others are asked in turn by poll_one.
  std::map<size_t, std::optional<std::string>> ask_status_side_by_side();
  void update_row(PollRow& row, const StatusFields& fields, bool bad_date, const std::string& reply);
  // Downloads and uploads the reply asks for; false when its backup field is invalid.
  bool transfers(PollRow& row, const StatusFields& fields);
  void walk_status_shift(PollRow& row, const std::string& reply);
  void write_poll(double machine, const std::vector<std::pair<std::string, Value>>& values);
  // One write of the ring rule; false when nothing was written (log closed, limit 0).
  bool write_log_row(const std::string& alias, double limit, double& count, const std::string& message,
                     const LogKey& key);
  std::optional<LogKey> proclogtime_;  // the key sequence when the port object keeps none

  EngineView* view_ = nullptr;
  StatusTimer own_timer_;
  StatusTimer* timer_ = &own_timer_;
  std::string activity_;
  std::vector<std::string> messages_;
  bool loaded_ = false, destroyed_ = false;

 public:
  StatusTimer& tmrStatus() { return *timer_; }
  const StatusTimer& tmrStatus() const { return *timer_; }
};

}  // namespace vy::link
