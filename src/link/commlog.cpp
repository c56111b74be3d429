// The communication log of the port object: the `CommLog` ring, its keys, the day's copy
// in HISTORY and the start and stop rows.
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "frame/tables.h"
#include "link/rs485.h"
#include "link/vycomm.h"
#include "platform/clock/clock.h"

namespace vy::link {

namespace {

constexpr double kStep = 0.001;

// MMDDhhmmss of a local time, and its year.
LogKey present(DateTime now) {
  int y = 0, mo = 0, d = 0;
  Date{now.jd}.toYmd(y, mo, d);
  const int secs = now.ms / 1000;
  return {((mo * 100.0 + d) * 100 + secs / 3600) * 10000 + (secs / 60 % 60) * 100 + secs % 60, y};
}

bool after(const LogKey& a, const LogKey& b) { return a.dyear != b.dyear ? a.dyear > b.dyear : a.dtime > b.dtime; }

// Thousandths kept exact: sums of 0.001 drift in binary.
double rounded(double key) { return std::round(key * 1000) / 1000; }

}  // namespace

LogKey next_log_key(const std::optional<LogKey>& last, DateTime now) {
  const LogKey second = present(now);
  const LogKey previous = last ? *last : LogKey{second.dtime + kStep, second.dyear};
  const LogKey fresh{rounded(second.dtime + kStep), second.dyear};
  if (after(fresh, previous)) return fresh;
  return {rounded(previous.dtime + kStep), previous.dyear};
}

LogKey rs485::indxtime(const std::optional<LogKey>& last) const { return next_log_key(last, engine_.program.clock->now()); }

std::string rs485::version_text() const {
  const frame::Program& p = engine_.program;
  return " STD Ver = " + p.mstdver + ", Cust Ver = " + p.mcver + ", Var. Ver = " + p.mvarver + ", EXE Date " +
         p.mstddate;
}

void rs485::ring_step(table::WorkArea& log, double& count) {
  if (count == 0)
    for (log.goTop(); !log.eof(); log.skip()) ++count;
  if (count > Log_File_Num) {
    // A ring made smaller sheds one old row per write.
    --count;
    log.goTop();
    log.deleteRecord();
    log.goTop();
  } else if (count < Log_File_Num) {
    ++count;
    log.appendBlank();
  } else {
    log.goTop();
  }
}

void rs485::fill(table::WorkArea& log, const Row& row, bool copy) {
  const LogKey key = indxtime(lastlogtime);
  log.replace({{"dtime", Value::number(key.dtime)},
               {"dyear", Value::number(key.dyear)},
               {"output", Value::text(row.output)},
               {"input", Value::text(row.input)},
               {"errtext", Value::text(row.errtext)},
               {"lasterr", Value::number(static_cast<double>(row.lasterr))},
               {"resptime", Value::number(row.resptime)},
               {"commgroup", Value::text(engine_.commgroup)},
               {"portid", Value::number(row.portid)}});
  lastlogtime = key;
  if (copy) log2historyfile();
}

void rs485::write_row(const Row& row) {
  if (Log_File_Num <= 0) return;
  frame::TableUse log(engine_.program, engine_.session, "commlog", std::string("datetime"));
  if (!log.ok()) return;
  double local = 0;
  double& count = log.was_open() ? LogRecCount : local;
  ring_step(log.area(), count);
  fill(log.area(), row);
}

uint32_t rs485::open_row(const Row& row) {
  if (Log_File_Num <= 0) return 0;
  frame::TableUse log(engine_.program, engine_.session, "commlog", std::string("datetime"));
  if (!log.ok()) return 0;
  double local = 0;
  double& count = log.was_open() ? LogRecCount : local;
  ring_step(log.area(), count);
  fill(log.area(), row, false);
  return log->recno();
}

void rs485::close_row(uint32_t recno, const Row& row) {
  if (recno == 0) return;
  frame::TableUse log(engine_.program, engine_.session, "commlog", std::string("datetime"));
  if (!log.ok()) return;
  log->go(recno);
  log->replace({{"input", Value::text(row.input)},
                {"errtext", Value::text(row.errtext)},
                {"lasterr", Value::number(static_cast<double>(row.lasterr))},
                {"resptime", Value::number(row.resptime)}});
  log2historyfile();
}

void rs485::commlog_special(const std::string& action, int row, const std::string& input, int port_id,
                            bool no_port_name) {
  const std::string output = no_port_name ? action : action + " [" + port(row).name + "]";
  write_row({output, input, get_error_text(last_error_return), Last_Error, Last_Response_Time, port_id});
}

// The start row (after counting the ring) or the stop row; the start leaves CommLog open.
void rs485::edge_row(const std::string& action, bool first) {
  table::Session& session = engine_.session;
  table::WorkArea* caller = session.current();
  const bool open = session.isUsed("commlog");
  if (!open) frame::OpenTbl(engine_.program, session, "commlog");
  if (!session.isUsed("commlog")) return;
  table::WorkArea& log = session.select("commlog");
  log.setOrder("datetime");
  if (first) {
    LogRecCount = 0;
    for (log.goTop(); !log.eof(); log.skip()) ++LogRecCount;
    // Keys go on from the newest row, so a run that starts within the last run's second,
    // or after the clock was set back, still writes after it in the ring.
    lastlogtime.reset();
    log.goBottom();
    if (!log.eof()) lastlogtime = LogKey{log.field("dtime").asNumber(), static_cast<int>(log.field("dyear").asNumber())};
  }
  if (LogRecCount < Log_File_Num) {
    log.appendBlank();
    if (first) ++LogRecCount;
  } else {
    log.goTop();
  }
  if (!log.eof()) {
    Last_Error = last_error_return = 0;
    fill(log, {action, version_text(), get_error_text(0), 0, 0, 0});
  }
  if (!first) session.close("commlog");
  if (caller && caller != &log && session.find(caller->number())) session.select(caller->number());
}

void rs485::log2historyfile() {
  table::Session& session = engine_.session;
  table::WorkArea& log = session.select("commlog");
  std::vector<std::pair<std::string, Value>> values;
  for (const char* f : {"dtime", "dyear", "output", "input", "errtext", "lasterr", "resptime", "commgroup", "portid"})
    values.emplace_back(f, log.field(f));
  int y = 0, mo = 0, d = 0;
  Date{engine_.program.clock->now().jd}.toYmd(y, mo, d);
  char name[32];
  std::snprintf(name, sizeof name, "LOG%04d%02d%02d0.DBF", y, mo, d);
  const std::string folder = engine_.program.datadir + "HISTORY/";
  const std::string path = folder + name;
  // Made beside its name and moved in: a full disk while it is made leaves no file cut short
  // that every later start would stop on; one an older run left so is made again.
  if (frame::table_to_make(path)) {
    std::filesystem::create_directories(folder);
    frame::make_whole(path, [&](const std::string& beside) { log.copyStructure(beside); });
  }
  const int back = log.number();
  table::WorkArea& hist = session.use(path, {.alias = "LOGHIST", .again = true});
  hist.append(values);
  session.close("LOGHIST");
  session.select(back);
}

}  // namespace vy::link
