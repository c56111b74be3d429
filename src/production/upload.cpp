// The record upload loop: each controller's store of records fetched one at a time, routed,
// stored and then acknowledged.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "frame/folder.h"
#include "frame/tables.h"
#include "frame/timeutil.h"
#include "link/vycomm.h"
#include "machinedata/router.h"
#include "orders/fields.h"
#include "platform/nolink/nolink.h"
#include "platform/text/text.h"
#include "production/production.h"
#include "production/recordsteps.h"

namespace vy::production {

namespace {

namespace fs = std::filesystem;
using orders::levelCode;

// A reply of the "$" layout is well formed when its first "$" stands before its first "/".
bool well_formed(const std::string& reply) {
  const size_t dollar = reply.find('$'), slash = reply.find('/');
  return dollar != std::string::npos && slash != std::string::npos && dollar < slash;
}

std::string without_marker(const std::string& part, size_t from) {
  return part.size() > from ? part.substr(from, part.size() - from - 1) : std::string();
}

// A row's controller: a number in the shift files, the three-character id in the error table.
double machine_of(table::WorkArea& rows) {
  const Value machine = rows.field("machine");
  return machine.isText() ? std::atof(machine.asText().c_str()) : machine.asNumber();
}

}  // namespace

Production::Production(link::vycomm& e, std::shared_ptr<RecordProcessing> p)
    : engine(e), processing(p ? std::move(p) : std::make_shared<RecordProcessing>()),
      change_cache_(std::make_shared<ChangeCache>()) {
  processing->querys2procs = &querys2procs;
  processing->status_start = [this](double machine) {
    const int row = engine.aMachine.row(link::convmachine(machine));
    return row >= 1 && row <= static_cast<int>(engine.aShiftTime.size()) ? engine.aShiftTime[static_cast<size_t>(row - 1)].PStartStatus
                                                                  : DateTime{};
  };
}

bool Production::hvac() const { return engine.program.mvarver.find("HVAC") != std::string::npos; }

std::optional<std::string> Production::fetch(link::PollRow& row) {
  const double machine = row.Machine;
  const int lv = levelCode(row.UART_Ver);
  const int timeout = static_cast<int>(engine.Std_Timeout);
  link::PortObject& port = *engine.Rs485;
  const auto send = [&](const std::string& command) -> std::optional<std::string> {
    std::string reply = port.transmit(machine, command, timeout);
    if (port.Last_Error != 0) return std::nullopt;
    return reply;
  };
  if (lv < 303) {
    std::string command = "0";
    if (lv == orders::kFirmwareLevel) command = hvac() ? "0" : "1";
    else if (lv >= 209) command = hvac() ? "d" : "D";
    else if (lv >= 200) command = "D";
    return send(command);
  }
  // In parts: each part ends in its marker, "1" the record complete, "2" after the second
  // part; every marker is taken off and the parts joined in order.
  const std::optional<std::string> d0 = send("D0");
  if (!d0 || !well_formed(*d0)) return d0;
  const std::string first = without_marker(*d0, 0);
  if (d0->back() == '1') return first;
  const std::optional<std::string> d1 = send("D1");
  if (!d1) return std::nullopt;
  if (!d1->empty() && d1->back() == '2') return first + without_marker(*d1, 2);
  const std::optional<std::string> d2 = send("D2");
  if (!d2) return std::nullopt;
  return first + without_marker(*d1, 2) + without_marker(*d2, 2);
}

void Production::acknowledge(link::PollRow& row) {
  if (levelCode(row.UART_Ver) < 304)
    engine.Rs485->transmit(row.Machine, "A", 0, true);
  else
    engine.Rs485->transmit(row.Machine, "A1", static_cast<int>(engine.Std_Timeout));
}

Production::Kind Production::z_whattype(const std::string& reply, link::PollRow& row) {
  Kind k;
  const double level = row.UART_Ver;
  if (levelCode(level) >= 200 && !well_formed(reply)) {
    k.bad = true;
    k.type = "none";
    return k;
  }
  const ProductionRecord head = read_head(reply, level);
  k.left = head.records_left;
  k.key = head.date_text + ":" + head.time;
  const bool repeat = text::rtrim(last_prod_text(reply, level)) == text::rtrim(row.Last_Prod);
  if (repeat || k.left <= 0) {
    k.type = "none";
    if (!repeat) row.MessLeft = k.left;
    return k;
  }
  row.MessLeft = k.left;
  k.type = std::string(1, head.type);
  return k;
}

bool Production::process_msg(const std::string& record) {
  table::WorkArea* poll = engine.session.find("poll");
  const double level = poll ? poll->field("uart_ver").asNumber() : 0;
  switch (machinedata::record_reader(record, level, engine.track.TrackSPC)) {
    case machinedata::RecordReader::Production: return getprodrec(record);
    case machinedata::RecordReader::ErrorMessage: return geterrmsgrec(record);
    case machinedata::RecordReader::Spc: return getspcrec(record);
    // Other types are taken from the controller without processing.
    case machinedata::RecordReader::None: return true;
  }
  return true;
}

// ---- the crash journal ----

std::string Production::journal_path(double machine) const {
  char name[32];
  std::snprintf(name, sizeof name, "PEND%03ld.TXT", static_cast<long>(machine));
  return history_path("HISTORY") + "/" + name;
}

// The record, the file its row goes to and that file's row count before the row: written whole
// (under a temporary name, then moved; never through a link) before the row is appended. False
// when it cannot be written: the record is not stored then, so a crash cannot double it.
bool Production::journal(double machine, const std::string& record, table::WorkArea& target, const std::string& mark) {
  const std::string count = std::to_string(target.recordCount()) + (mark.empty() ? "" : "\t" + mark);
  const int error = nolink::replace(journal_path(machine), count + "\n" + target.table().path() + "\n" + record);
  if (error != 0) report_journal_failure(error);
  return error == 0;
}

// The shift file is shared with the other stations' engines, so rows beyond the journal's count
// prove nothing by themselves: the record was stored when one of them is this controller's (only
// its own engine writes its rows, and after the journal only the record's own). A log that
// overwrites its oldest rows holds the record when a row's message has the journal's mark.
// The record is known by its own text: the count of records left before it grows while the
// engine is down.
bool Production::stored_before(const link::PollRow& row, const std::string& record) {
  std::string journal;
  if (nolink::read(journal_path(row.Machine), journal) != 0) return false;
  std::istringstream in(journal);
  std::string head, file, text;
  std::getline(in, head);
  std::getline(in, file);
  text.assign(std::istreambuf_iterator<char>(in), {});
  if (file.empty() || last_prod_text(text, row.UART_Ver) != last_prod_text(record, row.UART_Ver)) return false;
  const size_t tab = head.find('\t');
  const std::string mark = tab == std::string::npos ? std::string() : head.substr(tab + 1);
  try {
    table::Session s;
    table::WorkArea& h = s.use(file, {.readOnly = true, .withoutIndex = true});
    const auto holds = [&] {
      return mark.empty() ? machine_of(h) == row.Machine : h.field("message").asText().find(mark) != std::string::npos;
    };
    for (uint32_t n = mark.empty() ? static_cast<uint32_t>(std::stoul(head)) + 1 : 1, rows = h.recordCount(); n <= rows; ++n) {
      h.go(n);
      if (holds()) return true;
    }
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

void Production::sync_history() {
  if (table::WorkArea* h = engine.session.find("HistFile")) h->table().sync();
}

// A store that cannot be written keeps the records in the controllers: told once in ten minutes.
void Production::report_held(double& next, const std::string& what, int error) {
  const double now = engine.now_minutes();
  if (next > now) return;
  next = now + 10;
  engine.display_message("Warning", what + " (" + std::string(std::strerror(error)) +
                                        "); records stay in the controllers until it can.");
}

void Production::report_journal_failure(int error) {
  report_held(journal_error_at_, "The upload journal in " + history_path("HISTORY") + " cannot be written", error);
}

void Production::report_export_failure(int error) {
  report_held(export_error_at_, "ProdOut.buf cannot be opened", error);
}

// ---- the pass ----

// One fetch, classified and acted on; false ends the controller's pass.
bool Production::upload_one(link::PollRow& row) {
  table::WorkArea& poll = engine.session.select("poll");
  const std::optional<std::string> reply = fetch(row);
  if (!reply) return true;
  const Kind k = z_whattype(*reply, row);
  const double machine = row.Machine;
  bool ok = true;
  if (k.bad) {
    engine.take_machine_offline(machine, true);
  } else if (k.type == "none") {
    row.Err_Count = row.L_err_count + 1;
  } else if (k.type == "0") {
  } else if (stored_before(row, *reply)) {
    // Stored before a crash that came before its acknowledge.
    row.Last_Prod = last_prod_text(*reply, row.UART_Ver);
    engine.session.select("poll");
    poll.replace("last_prod", Value::text(row.Last_Prod));
    poll.table().sync();
  } else if (k.type == "8" && levelCode(row.UART_Ver) < 303) {
    if (!slot1_) {
      slot1_ = Held{*reply, k.key};
    } else if (!slot2_) {
      slot2_ = Held{*reply, k.key};
    } else {
      process_msg(slot1_->record);
      process_msg(slot2_->record);
      slot2_.reset();
      slot1_ = Held{*reply, k.key};
    }
  } else {
    if (slot1_ && slot2_) {
      if (slot2_->key != k.key) {
        process_msg(slot1_->record);
        process_msg(slot2_->record);
      }
    } else if (slot1_ && slot1_->key != k.key) {
      process_msg(slot1_->record);
    }
    slot1_.reset();
    slot2_.reset();
    ok = process_msg(*reply);
  }
  if (!ok) return false;  // not stored: it stays in the controller
  const double left = k.left >= 1 ? k.left - 1 : 0;
  if (k.left >= 1) acknowledge(row);
  row.MessLeft = left;
  engine.session.select("poll");
  poll.replace("messleft", Value::number(left));
  return true;
}

void Production::get_msgs(double only) {
  const std::string saved = engine.activity();
  engine.updatevalue("Getting messages");
  const int caller = engine.session.current() ? engine.session.current()->number() : 0;
  {
    frame::TableUse items(engine.program, engine.session, "items");
    frame::TableUse schedule(engine.program, engine.session, "schedule");
    frame::TableUse machines(engine.program, engine.session, "machine");
    frame::TableUse error(engine.program, engine.session, "error");
    if (error.ok() && error->recordCount() >= 2000)
      for (uint32_t n = 1; n <= 1000; ++n) {
        error->go(n);
        if (!error->isDeleted()) error->deleteRecord();
      }
    frame::TableUse poll(engine.program, engine.session, "poll", std::string("machine"));
    slot1_.reset();
    slot2_.reset();
    std::vector<double> machines_to_read;
    if (poll.ok()) {
      if (only > 0) {
        if (poll->seek(Value::number(only))) machines_to_read.push_back(only);
      } else {
        for (poll->goTop(); !poll->eof(); poll->skip()) {
          const double m = poll->field("machine").asNumber();
          char digits[8];
          std::snprintf(digits, sizeof digits, "%03ld", static_cast<long>(m));
          const link::PollRow* row = engine.poll_row(m);
          if (poll->field("active").asLogical() && digits[0] == engine.commgroup[0] && row &&
              row->Err_Count < engine.Max_Err_Count && poll->field("messleft").asNumber() > 0)
            machines_to_read.push_back(m);
        }
      }
    }
    for (double m : machines_to_read) {
      link::PollRow* row = engine.poll_row(m);
      engine.session.select("poll");
      if (!row || !poll->seek(Value::number(m))) continue;
      if (row->HName.empty())
        row->HName = link::history_name(poll->field("lastshdate").asDate(), text::trim(poll->field("last_shift").asText()),
                                        Date{engine.program.clock->now().jd});
      const bool spc = row->UART_Ver >= 3.06 - 1e-9;
      openhistoryfile(row->HName, false, spc);
      max2process = 50;
      querys2procs = 0;
      fetches = 0;
      // Query rows the operator chose lift the fetch limit, never beyond its bound.
      while (poll->field("messleft").asNumber() > 0 &&
             (fetches <= max2process || (querys2procs > 0 && fetches <= max2process + kMaxQueryRows)) &&
             row->Err_Count < engine.Max_Err_Count) {
        const bool go_on = upload_one(*row);
        ++fetches;
        if (!go_on) break;
        engine.session.select("poll");
      }
      if (slot1_) process_msg(slot1_->record);
      if (slot2_) process_msg(slot2_->record);
      slot1_.reset();
      slot2_.reset();
      closehistoryfile(spc);
    }
  }
  engine.restorevalue(saved);
  if (caller && engine.session.find(caller)) engine.session.select(caller);
}

void register_production_jobs(link::JobRegistry& jobs, std::shared_ptr<RecordProcessing> processing) {
  // One upload per engine, made when the engine first runs one of these jobs.
  auto state = std::make_shared<std::shared_ptr<Production>>();
  const auto of = [state, processing](link::vycomm& e) -> Production& {
    if (!*state || &(*state)->engine != &e) *state = std::make_shared<Production>(e, processing);
    return **state;
  };
  const auto number = [](const link::JobArgs& a, size_t i) { return a.size() > i ? std::atof(a[i].c_str()) : 0.0; };
  const auto flag = [](const link::JobArgs& a, size_t i) { return a.size() > i && a[i] == "T"; };
  jobs.add("get_msgs", [of, number](link::vycomm& e, const link::JobArgs& a) {
    of(e).get_msgs(number(a, 0));
    return true;
  });
  jobs.add("openhistoryfile", [of, flag](link::vycomm& e, const link::JobArgs& a) {
    of(e).openhistoryfile(a.empty() ? std::string() : a[0], flag(a, 1), flag(a, 2));
    return true;
  });
  // Run as the engine starts (and at each configuration load).
  jobs.add("initshifttime", [of](link::vycomm& e, const link::JobArgs&) {
    of(e).initshifttime();
    of(e).processing->settle(e);
    return true;
  });
  // The status poll's walk of the status window: row, shift digit, date as mm/dd/yyyy.
  jobs.add("updatestatustime", [of](link::vycomm& e, const link::JobArgs& a) {
    if (a.size() < 3 || a[2].size() < 10) return false;
    const Date d = Date::fromYmd(std::atoi(a[2].substr(6, 4).c_str()), std::atoi(a[2].substr(0, 2).c_str()),
                                 std::atoi(a[2].substr(3, 2).c_str()));
    of(e).updatestatustime(std::atoi(a[0].c_str()), a[1], d);
    return true;
  });
}

}  // namespace vy::production
