#include "production/exportqueue.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "frame/folder.h"
#include "frame/tables.h"
#include "link/vycomm.h"
#include "platform/expr/error.h"
#include "platform/nolink/nolink.h"
#include "platform/table/files.h"
#include "platform/table/session.h"
#include "platform/text/text.h"
#include "production/newtable.h"

namespace vy::production {

namespace {

namespace fs = std::filesystem;
const char* const kAlias = "exptfile";

std::string queue_path(const link::vycomm& e) { return frame::resolve(e.program.datadir, "exptfile.dbf"); }

bool left_out(const std::string& name) {
  for (const char* f : {"ADDRESS", "CHGCTRL", "CHGUSER", "CHGDATE", "CHGGROUP"})
    if (name == f) return true;
  return false;
}

// The queue open in the engine's session, made first when missing; nullptr when it cannot be.
table::WorkArea* open_queue(link::vycomm& e, bool& opened) {
  opened = false;
  if (table::WorkArea* area = e.session.find(kAlias)) return area;
  if (!fs::exists(queue_path(e)) && !create_export_file(e)) return nullptr;
  table::WorkArea* before = e.session.current();
  try {
    table::WorkArea& area = e.session.use(queue_path(e), {.alias = kAlias});
    opened = true;
    if (before) e.session.select(before->number());
    return &area;
  } catch (const std::exception&) {
    if (before) e.session.select(before->number());
    return nullptr;
  }
}

// The next queue id: one above the last one handed out, kept in "exptfile.id" beside the
// queue under a lock, so that engines sharing the queue never hand out one twice and a pack
// never brings an id back. Without the file the ids go on above the queue's highest; 0 when
// the file cannot be locked. A file that cannot be made, written or synced throws as the
// table engine's writes do.
double next_queue_id(const std::string& queue_file, table::WorkArea& queue) {
  const std::string path = queue_file.substr(0, queue_file.size() - 4) + ".id";
  const nolink::File f = nolink::open(path, O_RDWR | O_CREAT, 0644);
  if (!f) table::failWrite(f.error(), "Cannot create file", path, err::kCannotCreate);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(f.fd(), F_OFD_SETLKW, &fl) != 0) return 0;
  char buf[32] = {};
  const ssize_t n = ::pread(f.fd(), buf, sizeof buf - 1, 0);
  double last = n > 0 ? std::strtod(buf, nullptr) : 0;
  if (n <= 0) {
    const int field = queue.table().fieldIndex("qelrecno");
    std::string rec;
    for (uint32_t r = 1; field >= 0 && queue.table().read(r, rec); ++r)
      last = std::max(last, queue.table().value(rec, field).asNumber());
  }
  const std::string next = std::to_string(static_cast<long long>(last) + 1);
  if (::ftruncate(f.fd(), 0) != 0) table::failWrite(errno, "Cannot write", path);
  table::writeAt(f.fd(), next.data(), next.size(), 0, path);
  table::syncAll(f.fd(), path);
  return last + 1;
}

}  // namespace

bool create_export_file(link::vycomm& e) {
  const auto producti = template_fields(e, "producti");
  if (!producti) return false;
  std::vector<table::FieldDef> fields;
  for (const table::FieldDef& f : *producti)
    if (!left_out(f.name)) fields.push_back(f);
  const auto add = [&](const char* name, char type, int width, int decimals = 0) {
    fields.push_back({.name = name, .type = type, .width = width, .decimals = decimals});
  };
  add("DATE_", 'D', 8);
  add("TIME_", 'C', 8);
  add("ORDER_", 'C', 20);
  add("OPTION_", 'C', 1);
  add("STARTLNGTH", 'N', 11, 3);
  add("OTH_ADJST", 'N', 11, 3);
  add("SQLSTATUS", 'C', 1);
  add("WEBSTATUS", 'C', 1);
  add("QELSTATUS", 'C', 1);
  add("QELRECNO", 'N', 11);
  return create_whole(e.program.datadir + "exptfile.dbf", fields);
}

bool queue_wanted(const link::vycomm& e) {
  return (e.cfg.sqlexport || e.cfg.websqlexport) && (e.cfg.exportfile != "NONE" || e.cfg.webexportfile != "NONE");
}

bool append_queue_row(link::vycomm& e, const RowReader& row, const std::vector<std::string>& fields, bool keep_open) {
  bool opened = false;
  table::WorkArea* q = open_queue(e, opened);
  if (!q) return false;
  std::vector<std::pair<std::string, Value>> values;
  const auto copy = [&](const std::string& name) {
    const Value v = row(name);
    if (!v.isNull() && v.type() != 'M') values.emplace_back(name, v);
  };
  if (fields.empty()) {
    for (const table::FieldDef& f : q->table().fields()) copy(text::lower(f.name));
  } else {
    for (const std::string& f : fields) copy(f);
  }
  values.erase(std::remove_if(values.begin(), values.end(),
                              [&](const auto& v) { return q->table().fieldIndex(v.first) < 0; }),
               values.end());
  values.emplace_back("date_", row("date").isNull() ? Value::date({}) : row("date"));
  for (const auto& [to, from] : {std::pair{"time_", "time"}, {"order_", "order"}, {"option_", "option"}}) {
    const Value v = fields.empty() || std::count(fields.begin(), fields.end(), from) ? row(from) : Value();
    values.emplace_back(to, v.isNull() ? Value::text("") : v);
  }
  for (const char* status : {"sqlstatus", "webstatus", "qelstatus"}) values.emplace_back(status, Value::text("N"));
  // The row's own id, by which a target that already took it knows it again.
  if (const double id = next_queue_id(queue_path(e), *q); id > 0) values.emplace_back("qelrecno", Value::number(id));
  q->append(values);
  if (opened && !keep_open) e.session.close(kAlias);
  return true;
}

}  // namespace vy::production
