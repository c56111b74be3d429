#include "frame/editlock.h"

#include <optional>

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

// What the lookup under the table's lock found: the lock is the caller's now, or another
// owner holds it, who may have to be asked whether it is still signed on.
struct Found {
  bool held = false;
  std::string holder;  // the owner of a lock that already existed
};

// The lookup and write of a lock under its table's lock. `gone` names an owner found no longer
// signed on, whose lock is taken over; any other owner is left for the caller to ask about.
Found take(Program& p, Session& s, WorkArea& a, const LockKind& kind, const std::vector<std::string>& keys,
           bool is_comm, const std::string& gone) {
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
    return {true, {}};
  }
  const std::string holder = trim(a.field("user_id").asText());
  if (same_owner(kind, holder, me)) return {true, holder};
  if (gone.empty() || holder != gone) return {false, holder};
  a.replace("user_id", Value::text(me));
  return {true, holder};
}

// One lookup (and write) under the lock table's whole-table lock, held for that alone.
std::optional<Found> under_table_lock(Program& p, Session& s, const LockKind& kind,
                                      const std::vector<std::string>& keys, bool is_comm, const std::string& gone) {
  TableUse t(p, s, kind.table, std::string(kind.tag));
  if (!t.ok() || !flocker(p, s, t->alias(), false, 3)) return std::nullopt;
  Found found;
  try {
    found = take(p, s, t.area(), kind, keys, is_comm, gone);
  } catch (const XbaseError&) {
    found = {};
  }
  t->unlock();
  return found;
}

bool edit_on(Program& p, Session& s, const LockKind& kind, const std::vector<std::string>& keys, bool show_message,
             bool is_comm, std::string* owner_out) {
  if (!file_exists(p.datadir, std::string(kind.table) + ".dbf")) return false;
  LockReading reading(s);
  std::optional<Found> found = under_table_lock(p, s, kind, keys, is_comm, {});
  if (!found) return false;
  // Whether another owner is still signed on is asked with the lock table free: the question
  // may wait on that owner's user row, and every other user's lock waits on the table.
  if (!found->held && !found->holder.empty() && !UserON(p, s, found->holder, is_comm)) {
    found = under_table_lock(p, s, kind, keys, is_comm, found->holder);
    if (!found) return false;
  }
  if (!found->holder.empty() && owner_out) *owner_out = found->holder;
  if (!found->held && show_message)
    ask_message(kind.message, {kind.keys.size() == 2 ? trim(keys[0]) : joined(keys), shown_owner(p, found->holder)},
                "exclaim", {"Ok"});
  return found->held;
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

// `UserON` with the given tries of the user row's lock (none: the 3-second wait).
bool signed_on(Program& p, Session& s, const std::string& owner, bool is_comm, std::optional<int> attempts) {
  const std::string who = upper(trim(owner));
  if (who == "VY-COMM") return !is_comm && VyComm_IsRunning(p.datadir);
  if (!file_exists(p.datadir, "usertbl.dbf")) return false;
  const int caller = s.current() ? s.current()->number() : 0;
  WorkArea& e = s.use(resolve(p.datadir, "usertbl.dbf"), {.alias = "EDITUSER", .again = true});
  bool on = false;
  for (e.goTop(); !e.eof(); e.skip(1)) {
    if (upper(trim(e.field("user_id").asText())) != who || trim(e.field("systype").asText()) != "L") continue;
    WorkArea* own = s.find("USERTBL");
    on = isuserlocked(s, owner, "L", attempts) || (own && own->table().holdsRecordLock(e.recno()));
    break;
  }
  s.close("EDITUSER");
  if (caller && s.find(caller)) s.select(caller);
  return on;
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

bool editheld(Program& p, Session& s, const std::string& kind, const std::string& key1, const std::string& key2,
              const std::string& key3, bool is_comm) {
  const std::string k = upper(trim(kind));
  const LockKind* lock = k == "ORDER" ? &kOrder : k == "KIT" ? &kKit : k == "PART" ? &kPart : nullptr;
  if (!lock || !file_exists(p.datadir, std::string(lock->table) + ".dbf")) return false;
  const std::vector<std::string> keys =
      lock == &kPart ? std::vector<std::string>{key1, part_type(key2)} : std::vector<std::string>{key1, key2, key3};
  std::string holder;
  {
    LockReading reading(s);
    TableUse t(p, s, lock->table, std::string(lock->tag));
    if (!t.ok()) return false;
    try {
      if (seek_key(t.area(), *lock, keys)) holder = trim(t->field("user_id").asText());
    } catch (const XbaseError&) {
      return false;
    }
  }
  return !holder.empty() && !same_owner(*lock, holder, owner_of(p, is_comm)) && signed_on(p, s, holder, is_comm, 1);
}

bool UserON(Program& p, Session& s, const std::string& owner, bool is_comm) {
  // The communications program asks on its engine's thread, which must not stall: a held row
  // lock shows at the first try. A try that meets another program's own brief test of that row
  // counts the owner as on, which only keeps the lock where it is until the next try.
  return signed_on(p, s, owner, is_comm, is_comm ? std::optional<int>(1) : std::nullopt);
}

}  // namespace vy::frame
