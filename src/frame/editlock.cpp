#include "frame/editlock.h"

#include "frame/folder.h"
#include "frame/markers.h"
#include "frame/prompt.h"
#include "frame/tables.h"
#include "frame/userup.h"
#include "platform/expr/error.h"
#include "platform/text/text.h"

namespace vy::frame {

namespace {

using table::Session;
using table::WorkArea;
using text::trim;
using text::upper;

// One kind of edit lock: its table, tag and key fields, and how it behaves.
struct LockKind {
  const char* table;
  const char* tag;
  std::vector<const char*> keys;
  int message;           // shown when the lock is refused and messages are asked for
  bool reuse_released;   // a released row is taken before a new one is added
  bool owner_any_case;   // owner ids of a found lock compare without regard to case
};

const LockKind kOrder{"ordlock", "ordmatpc", {"order", "material", "pcode"}, 1001, true, false};
const LockKind kKit{"kitlock", "kitmatpc", {"kit", "material", "pcode"}, 1002, false, false};
const LockKind kPart{"partlock", "part_num", {"part_num", "type"}, 1003, false, true};

std::string owner_of(const Program& p, bool is_comm) { return is_comm ? "Vy-Comm" : p.identity; }

// Session settings the lock tables are read with, the caller's put back on exit.
class LockReading {
 public:
  explicit LockReading(Session& s) : s_(s), deleted_(s.settings().deletedHidden), exact_(s.settings().exact) {
    s.settings().deletedHidden = true;
    s.settings().exact = true;
  }
  ~LockReading() {
    s_.settings().deletedHidden = deleted_;
    s_.settings().exact = exact_;
  }

 private:
  Session& s_;
  bool deleted_, exact_;
};

int width_of(WorkArea& a, const char* field) {
  for (const table::FieldDef& f : a.table().fields())
    if (upper(f.name) == upper(field)) return f.width;
  return 0;
}

std::string padded(const std::string& key, int width) {
  std::string k = key.substr(0, static_cast<size_t>(width));
  k.resize(static_cast<size_t>(width), ' ');
  return k;
}

std::vector<std::pair<std::string, Value>> key_values(WorkArea& a, const LockKind& kind,
                                                      const std::vector<std::string>& keys) {
  std::vector<std::pair<std::string, Value>> values;
  for (size_t i = 0; i < kind.keys.size(); ++i)
    values.push_back({kind.keys[i], Value::text(padded(keys[i], width_of(a, kind.keys[i])))});
  return values;
}

bool seek_key(WorkArea& a, const LockKind& kind, const std::vector<std::string>& keys) {
  std::string key;
  for (const auto& [field, v] : key_values(a, kind, keys)) key += v.asText();
  return a.seek(Value::text(key));
}

bool same_owner(const LockKind& kind, const std::string& found, const std::string& caller) {
  return kind.owner_any_case ? upper(found) == upper(trim(caller)) : found == trim(caller);
}

// The owner as a message names it: "Vy-Comm" shows as the system name followed by "-Comm".
std::string shown_owner(const Program& p, std::string owner) {
  for (size_t at; (at = owner.find("Vy-")) != std::string::npos;) owner.replace(at, 3, p.mqelsysname + "-");
  return owner;
}

std::string joined(const std::vector<std::string>& keys) {
  std::string text;
  for (const std::string& k : keys) text += (text.empty() ? "" : ":") + trim(k);
  return text;
}

// The lookup and write of a lock under its table's lock.
bool take(Program& p, Session& s, WorkArea& a, const LockKind& kind, const std::vector<std::string>& keys,
          bool is_comm, std::string* owner_out) {
  const std::string me = owner_of(p, is_comm);
  if (!seek_key(a, kind, keys)) {
    std::vector<std::pair<std::string, Value>> row = key_values(a, kind, keys);
    row.push_back({"user_id", Value::text(me)});
    bool reused = false;
    if (kind.reuse_released) {
      s.settings().deletedHidden = false;
      a.goTop();
      reused = !a.eof() && trim(a.field(kind.keys[0]).asText()).empty();
      if (reused) {
        a.replace(row);
        a.recall();
      }
      s.settings().deletedHidden = true;
    }
    if (!reused) a.append(row);
    return true;
  }
  const std::string holder = trim(a.field("user_id").asText());
  if (owner_out) *owner_out = holder;
  if (same_owner(kind, holder, me)) return true;
  if (UserON(p, s, holder, is_comm)) return false;
  a.replace("user_id", Value::text(me));
  return true;
}

bool edit_on(Program& p, Session& s, const LockKind& kind, const std::vector<std::string>& keys, bool show_message,
             bool is_comm, std::string* owner_out) {
  if (!file_exists(p.datadir, std::string(kind.table) + ".dbf")) return false;
  LockReading reading(s);
  bool held = false;
  std::string holder;
  {
    TableUse t(p, s, kind.table, std::string(kind.tag));
    if (!t.ok() || !flocker(p, s, t->alias(), false, 3)) return false;
    try {
      held = take(p, s, t.area(), kind, keys, is_comm, &holder);
    } catch (const XbaseError&) {
      held = false;
    }
    t->unlock();
  }
  if (!holder.empty() && owner_out) *owner_out = holder;
  if (!held && show_message)
    ask_message(kind.message, {kind.keys.size() == 2 ? trim(keys[0]) : joined(keys), shown_owner(p, holder)}, "exclaim",
                {"Ok"});
  return held;
}

void edit_off(Program& p, Session& s, const LockKind& kind, const std::vector<std::string>& keys, bool is_comm) {
  if (!file_exists(p.datadir, std::string(kind.table) + ".dbf")) return;
  LockReading reading(s);
  TableUse t(p, s, kind.table, std::string(kind.tag));
  if (!t.ok()) return;
  WorkArea& a = t.area();
  try {
    if (!seek_key(a, kind, keys) || upper(trim(a.field("user_id").asText())) != upper(trim(owner_of(p, is_comm))))
      return;
    a.deleteRecord();
    if (kind.reuse_released) blankcurrentrecord(s);
  } catch (const XbaseError&) {
    // the row is in use this moment: the lock stays, as for a lock of someone else
  }
}

std::string part_type(const std::string& type) { return type.empty() ? "C" : type; }

}  // namespace

bool EditOnOrder(Program& p, Session& s, const std::string& order, const std::string& material,
                 const std::string& pcode, bool show_message, bool is_comm, std::string* owner) {
  return edit_on(p, s, kOrder, {order, material, pcode}, show_message, is_comm, owner);
}

bool EditOnKit(Program& p, Session& s, const std::string& kit, const std::string& material, const std::string& pcode,
               bool show_message, bool is_comm, std::string* owner) {
  return edit_on(p, s, kKit, {kit, material, pcode}, show_message, is_comm, owner);
}

bool EditOnPart(Program& p, Session& s, const std::string& part_num, const std::string& type, bool show_message,
                bool is_comm, std::string* owner) {
  return edit_on(p, s, kPart, {part_num, part_type(type)}, show_message, is_comm, owner);
}

void EditOffOrder(Program& p, Session& s, const std::string& order, const std::string& material,
                  const std::string& pcode, bool is_comm) {
  edit_off(p, s, kOrder, {order, material, pcode}, is_comm);
}

void EditOffKit(Program& p, Session& s, const std::string& kit, const std::string& material, const std::string& pcode,
                bool is_comm) {
  edit_off(p, s, kKit, {kit, material, pcode}, is_comm);
}

void EditOffPart(Program& p, Session& s, const std::string& part_num, const std::string& type, bool is_comm) {
  edit_off(p, s, kPart, {part_num, part_type(type)}, is_comm);
}

bool editon(Program& p, Session& s, const std::string& kind, const std::string& key1, const std::string& key2,
            const std::string& key3, bool show_message, bool is_comm, std::string* owner) {
  const std::string k = upper(trim(kind));
  if (k == "ORDER") return EditOnOrder(p, s, key1, key2, key3, show_message, is_comm, owner);
  if (k == "KIT") return EditOnKit(p, s, key1, key2, key3, show_message, is_comm, owner);
  if (k == "PART") return EditOnPart(p, s, key1, key2, show_message, is_comm, owner);
  return false;
}

void editoff(Program& p, Session& s, const std::string& kind, const std::string& key1, const std::string& key2,
             const std::string& key3, bool is_comm) {
  const std::string k = upper(trim(kind));
  if (k == "ORDER") EditOffOrder(p, s, key1, key2, key3, is_comm);
  if (k == "KIT") EditOffKit(p, s, key1, key2, key3, is_comm);
  if (k == "PART") EditOffPart(p, s, key1, key2, is_comm);
}

bool UserON(Program& p, Session& s, const std::string& owner, bool is_comm) {
  const std::string who = upper(trim(owner));
  if (who == "VY-COMM") return !is_comm && VyComm_IsRunning(p.datadir);
  if (!file_exists(p.datadir, "usertbl.dbf")) return false;
  const int caller = s.current() ? s.current()->number() : 0;
  WorkArea& e = s.use(resolve(p.datadir, "usertbl.dbf"), {.alias = "EDITUSER", .again = true});
  bool on = false;
  for (e.goTop(); !e.eof(); e.skip(1)) {
    if (upper(trim(e.field("user_id").asText())) != who || trim(e.field("systype").asText()) != "L") continue;
    WorkArea* own = s.find("USERTBL");
    on = isuserlocked(s, owner, "L") || (own && own->table().holdsRecordLock(e.recno()));
    break;
  }
  s.close("EDITUSER");
  if (caller && s.find(caller)) s.select(caller);
  return on;
}

}  // namespace vy::frame
