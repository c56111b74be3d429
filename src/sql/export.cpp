#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "platform/nolink/nolink.h"
#include "platform/table/files.h"
#include "platform/table/table.h"
#include "platform/text/text.h"
#include "sql/methods.h"
#include "sql/names.h"

namespace vy::sql {

namespace {

// One pushing engine per queue and target at a time: an open-file-description lock on a file
// beside the queue, gone with its holder.
class PushLock {
 public:
  explicit PushLock(const std::string& path) {
    fd_ = nolink::open(path, O_RDWR | O_CREAT, 0644).release();
    if (fd_ < 0) return;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    held_ = ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
  }
  ~PushLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  PushLock(const PushLock&) = delete;
  PushLock& operator=(const PushLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// Writes to the queue under one lock of the whole file while no other user holds a row of it
// (the writes then take no lock each); otherwise each write locks its own row.
class QueueLock {
 public:
  explicit QueueLock(table::Table& queue) : queue_(queue), held_(queue.lockFile()) {}
  ~QueueLock() {
    if (held_) queue_.unlockAll();
  }
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;

 private:
  table::Table& queue_;
  bool held_;
};

// Rows a batch of the push carries at most.
constexpr size_t kBatchRows = 200;

// A queue column that goes to the server, with the server's column it goes to.
struct Sent {
  int field;
  char type;
  std::string queue_name;
  ColumnInfo column;
};

bool typed_date_column(int data_type) {
  return data_type == SQL_TYPE_DATE || data_type == SQL_DATE || data_type == SQL_TYPE_TIMESTAMP ||
         data_type == SQL_DATETIME;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

std::string slashes(std::string s) { return replace_all(replace_all(std::move(s), " / ", "/"), "/ ", "/"); }

std::string date_form(Date d) {
  int y = 0, m = 0, day = 0;
  d.toYmd(y, m, day);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", m, day, y);
  return buf;
}

std::string datetime_form(DateTime t) {
  const int sec = t.ms / 1000, h = sec / 3600;
  char buf[32];
  std::snprintf(buf, sizeof buf, " %02d:%02d:%02d %s", h % 12 == 0 ? 12 : h % 12, sec / 60 % 60, sec % 60,
                h < 12 ? "AM" : "PM");
  return date_form(Date{t.jd}) + buf;
}

// The parameter a queue value goes as. Empty dates go as NULL; dates into date columns as
// dates, into other columns as their text form.
Param param_of(const Sent& s, const Value& v) {
  const std::string upper = text::upper(s.queue_name);
  if (upper == "SQLSTATUS" || upper == "WEBSTATUS") return std::string("N");
  switch (s.type) {
    case 'D':
      if (v.asDate().empty()) return Null{SQL_TYPE_DATE};
      if (typed_date_column(s.column.data_type)) return v.asDate();
      return date_form(v.asDate());
    case 'T':
      if (v.asDateTime().empty()) return Null{SQL_TYPE_TIMESTAMP};
      if (typed_date_column(s.column.data_type)) return v.asDateTime();
      return datetime_form(v.asDateTime());
    case 'L': return std::string(v.asLogical() ? "T" : "F");
    case 'N': case 'F': case 'I': case 'B': case 'Y': return v.asNumber();
    default: return slashes(text::trim(v.asText()));
  }
}

std::string shown(const Param& p) {
  if (const auto* s = std::get_if<std::string>(&p)) return *s;
  if (const auto* d = std::get_if<double>(&p)) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.10g", *d);
    return buf;
  }
  if (const auto* d = std::get_if<Date>(&p)) return date_form(*d);
  if (const auto* t = std::get_if<DateTime>(&p)) return datetime_form(*t);
  return "NULL";
}

std::string fit(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

std::string right3(long v) {
  const std::string s = std::to_string(v);
  return s.size() > 3 ? "***" : std::string(3 - s.size(), ' ') + s;
}

}  // namespace

PushResult SqlMethods::exportsql(Connection& c, const std::string& table, const std::string& queue_path, bool web) {
  PushResult result;
  struct Ended {
    SqlHost& host;
    ~Ended() { host.push_ended(); }
  } ended{host_};
  PushLock lock(queue_path + (web ? ".web.lck" : ".sql.lck"));
  if (!lock.held()) return result;

  auto tables = c.tables();
  const auto spelled = std::holds_alternative<Failure>(tables) || !plain_name(text::rtrim(table))
                           ? std::nullopt
                           : find_table(std::get<0>(tables), table);
  auto listed = spelled ? c.columns(*spelled) : Outcome<std::vector<ColumnInfo>>(Failure{});
  if (std::holds_alternative<Failure>(listed) || std::get<0>(listed).empty()) {
    host_.push_refused(table);
    return result;
  }
  const auto& server = std::get<0>(listed);

  std::unique_ptr<table::Table> queue;
  try {
    queue = table::Table::open(table::resolvePath(queue_path), {});
  } catch (const std::exception&) {
    return result;  // no queue yet, or held by another program: nothing to send now
  }
  try {
    push(c, *queue, server, *spelled, table, web, result);
  } catch (const std::exception&) {
    // A queue row that could not be marked stays claimed; its queue id keeps a resend harmless.
  }
  return result;
}

void SqlMethods::push(Connection& c, table::Table& queue, const std::vector<ColumnInfo>& server, const std::string& spelled,
                      const std::string& table, bool web, PushResult& result) {
  const std::string status = web ? "WEBSTATUS" : "SQLSTATUS";
  const auto fields = queue.fields();
  std::vector<Sent> sent;
  int status_field = -1, id_field = -1;
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string name = text::upper(text::trim(fields[i].name));
    if (name == status) status_field = queue.fieldIndex(fields[i].name);
    if (name == "QELRECNO") id_field = queue.fieldIndex(fields[i].name);
    if (name == "DATE" || name == "TIME" || name == "ORDER" || name == "OPTION") continue;
    if (const ColumnInfo* col = find_column(server, name))
      sent.push_back({queue.fieldIndex(fields[i].name), fields[i].type, fields[i].name, *col});
  }
  if (sent.empty() || status_field < 0) return host_.push_refused(table);
  result.ran = true;

  // Claim the new rows, then send every claimed one, oldest first.
  // Rows already claimed before may have reached the server with their reply lost.
  struct Pending {
    uint32_t recno;
    bool resend;
  };
  std::vector<Pending> pending;
  std::string rec;
  const uint32_t count = queue.recordCount();
  std::optional<QueueLock> claiming(std::in_place, queue);
  for (uint32_t r = 1; r <= count && queue.read(r, rec); ++r) {
    if (table::Table::deleted(rec)) continue;
    const std::string st = text::trim(queue.value(rec, status_field).asText());
    if (st == "N") queue.replace(r, {{status_field, Value::text("P")}});
    if (st == "N" || st == "P") pending.push_back({r, st == "P"});
  }
  claiming.reset();
  result.pending = static_cast<int>(pending.size());
  if (pending.empty()) return;

  const Dialect& d = c.dialect();
  std::string names, marks;
  for (const Sent& s : sent) {
    names += (names.empty() ? "" : ", ") + quoted(d, s.column.name);
    marks += marks.empty() ? "?" : ", ?";
  }
  const std::string insert = "INSERT INTO " + quoted(d, spelled) + " (" + names + ") VALUES (" + marks + ")";
  // The queue id makes a resend after a lost reply harmless; one pusher at a time (the lock)
  // makes the look-up before a resend enough.
  const ColumnInfo* id_column = id_field >= 0 ? find_column(server, "QELRECNO") : nullptr;
  const std::string probe =
      id_column ? "SELECT COUNT(*) FROM " + quoted(d, spelled) + " WHERE " + quoted(d, id_column->name) + " = ?" : "";

  int last_shown = 0;
  const auto progress = [&](size_t done) { host_.push_progress(done, pending.size(), table, last_shown); };
  const auto params_of = [&](const std::string& record) {
    std::vector<Param> params;
    for (const Sent& s : sent) params.push_back(param_of(s, queue.value(record, s.field)));
    return params;
  };
  // Rows go in batches, each in one transaction; a batch the server refuses is rolled back and
  // sent again row by row, so the push stops at the row refused. Resent rows go one at a time.
  const auto fresh_run = [&](size_t from) {
    size_t n = 0;
    while (from + n < pending.size() && n < kBatchRows && !pending[from + n].resend) ++n;
    return n;
  };
  const auto push_batch = [&](size_t from, size_t n) {
    std::vector<std::vector<Param>> rows;
    for (size_t k = from; k < from + n; ++k) {
      if (!queue.read(pending[k].recno, rec)) return false;
      rows.push_back(params_of(rec));
    }
    if (!c.set_autocommit(false)) return false;
    const bool taken = std::holds_alternative<long>(c.run_batch(insert, rows)) && c.commit();
    if (!taken) c.rollback();
    c.set_autocommit(true);
    if (!taken) return false;
    const QueueLock marking(queue);
    for (size_t k = from; k < from + n; ++k) {
      queue.replace(pending[k].recno, {{status_field, Value::text("C")}});
      ++result.sent;
      if (process_events) process_events();
      progress(k + 1);
    }
    return true;
  };
  for (size_t i = 0; i < pending.size();) {
    if (const size_t n = fresh_run(i); n > 1) {
      if (push_batch(i, n)) {
        i += n;
        continue;
      }
      // A refused batch may still have reached the server when the reply was lost: its rows
      // go one by one, each after its look-up.
      for (size_t k = i; k < i + n; ++k) pending[k].resend = true;
    }
    const uint32_t r = pending[i].recno;
    if (!queue.read(r, rec)) break;
    std::vector<Param> params = params_of(rec);

    bool already = false;
    // A row without an id (0) cannot be told apart from others: it is sent again.
    if (id_column && pending[i].resend && queue.value(rec, id_field).asNumber() > 0) {
      auto seen = c.execute(probe, {queue.value(rec, id_field).asNumber()});
      if (auto* rows = std::get_if<Rows>(&seen); rows && !rows->rows.empty() && rows->rows[0][0])
        already = std::atol(rows->rows[0][0]->c_str()) > 0;
    }
    auto done = already ? Outcome<long>(1L) : c.run(insert, params);
    if (process_events) process_events();
    if (auto* f = std::get_if<Failure>(&done)) {
      result.stuck = r;
      if (!exportsqlerror) {
        host_.warn(15221, {});
        frame::Lines extra = {"Export quotes = " + std::string(d.quote.empty() ? "F" : "T"),
                              "Export semicolon = F", "Oracle dates = F"};
        std::string field_string, transformed, values;
        for (size_t k = 0; k < sent.size(); ++k) {
          const std::string sep = k ? "," : "";
          field_string += sep + text::upper(sent[k].column.name);
          transformed += sep + ":" + text::upper(sent[k].column.name);
          const bool quote = sent[k].type == 'C' || sent[k].type == 'M' || sent[k].type == 'D' || sent[k].type == 'T';
          const bool null = std::holds_alternative<Null>(params[k]);
          values += sep + (quote && !null ? "'" + shown(params[k]) + "'" : shown(params[k]));
        }
        extra.push_back("Field string = " + field_string);
        extra.push_back("Transformed field string = " + transformed + ":");
        extra.push_back("Field value string = " + values);
        if (auto again = c.columns(spelled); std::holds_alternative<std::vector<ColumnInfo>>(again)) {
          extra.push_back("SQL table setup for \"" + spelled + "\"" + std::string(22, ' ') + "Corvane Data");
          for (const ColumnInfo& col : std::get<0>(again)) {
            std::string line = fit(col.name, 15) + "  " + fit(col.type_name, 15) + "  " + right3(col.size) + "  " +
                               (col.decimals ? right3(*col.decimals) : "   ") + "   ";
            for (size_t k = 0; k < sent.size(); ++k)
              if (sent[k].column.name == col.name) line += std::string(1, sent[k].type) + " " + shown(params[k]);
            extra.push_back(line);
          }
        }
        log_failure(exportsqlerror, "The insert of export record was not successful", *f, extra);
      }
      if (r != stuck_row_) host_.warn(15220, {table, std::to_string(r)});
      stuck_row_ = r;
      return;
    }
    queue.replace(r, {{status_field, Value::text("C")}});
    ++(already ? result.skipped : result.sent);
    progress(++i);
  }
  stuck_row_ = 0;
}

PushResult SqlMethods::export_role(bool web) {
  const link::Configuration& cfg = host_.cfg();
  if (!host_.verified(web ? Role::Web : Role::Export)) return {};
  const std::string& table = web ? cfg.webexportfile : cfg.exportfile;
  const std::string dsn = text::trim((web ? cfg.webexportsql : cfg.exportsql).systemdsn);
  ActivityKeep keep(host_);
  auto c = connect(web ? Role::Web : Role::Export, "Connecting to SQL Server data source " + dsn + " for export data");
  if (!c) return {};
  host_.activity("Inserting records into " + table + " table.  0%");
  return exportsql(*c, table, host_.datadir() + "exptfile.dbf", web);
}

}  // namespace vy::sql
