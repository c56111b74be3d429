#include "imports/orderlayouts.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "frame/editlock.h"
#include "frame/errorlog.h"
#include "frame/folder.h"
#include "frame/ids.h"
#include "frame/tables.h"
#include "platform/expr/format.h"
#include "platform/ini/ini.h"
#include "platform/text/text.h"

namespace vy::imports {
namespace {

using Values = std::vector<std::pair<std::string, Value>>;
Value T(const std::string& s) { return Value::text(s); }
Value N(double d) { return Value::number(d); }
Value L(bool b) { return Value::logical(b); }

constexpr size_t kKeyWidth = 20;

// A product code as its key columns hold it.
std::string padded(const std::string& s) {
  return s.size() >= kKeyWidth ? s : s + std::string(kKeyWidth - s.size(), ' ');
}
constexpr double kMaxFootage = 999'999;

double capped(double footage) { return footage >= 1'000'000 ? kMaxFootage : footage; }

// The product-code record a row uses.
struct PcodeRecord {
  bool found = false;
  double holespace = 0;
  std::string ordertype, pcodegrp;
};

struct Settings {
  bool disable_messages, add_pcodes, add_material, returnorders, exporting, brenol;
  bool overwrite;  // old layout: "F" replaces an order's cut list, any other value appends to it
};

// The item types after a row with this option letter (the table of the rule).
std::string next_itemtypes(const std::string& current, const std::string& option) {
  const bool pf = option == "P" || option == "F";
  const std::string cur = text::trim(current);
  if (!pf) return cur == "P" || cur == "F" || cur == "M" ? "M" : "";
  if (cur == "X") return option;
  if (cur == option) return cur;
  return "M";  // M, empty, or the other of P and F
}

std::string initial_itemtypes(const std::string& option) { return option == "P" || option == "F" ? option : ""; }

// What a group leaves in the journal for the run's end: an Error.del row ("E"), or the
// `imp_ord` records an edit lock set aside ("R").
std::string remembered_error(const ErrCodeRow& r) {
  return "E" + note_of({r.item_id, r.order, r.kit, r.material, r.pcode, std::to_string(r.error_code), r.action});
}
std::string remembered_retry(const std::vector<uint32_t>& recnos) {
  std::vector<std::string> v;
  for (uint32_t r : recnos) v.push_back(std::to_string(r));
  return "R" + note_of(v);
}
void take_remembered(const std::string& text, LayoutResult& into) {
  const std::vector<std::string> v = note_values(text.substr(1));
  if (text.starts_with("E") && v.size() == 7)
    into.errors.push_back({v[0], v[1], v[2], v[3], v[4], static_cast<int>(expr::valText(v[5])), v[6]});
  else if (text.starts_with("R"))
    for (const std::string& r : v) into.retry.push_back(static_cast<uint32_t>(expr::valText(r)));
}

bool in_controller(const std::string& status) {
  const std::string s = text::trim(status);
  return s == "DONE" || s == "MACHINE" || s == "SENDING" || s == "RECALL";
}

}  // namespace

class OrderLayout::Applier {
 public:
  Applier(LayoutRun run, std::vector<OrderRow> rows)
      : run_(run),
        e_(run.engine),
        rows_(std::move(rows)) {
    const std::string ini = ini::resolve(e_.program.datadir + "vywin.ini");
    const auto on = [&](const char* section, const char* key, const char* yes) {
      return text::upper(ini::read(ini, section, key).value_or("")) == yes;
    };
    set_ = {on("VyCommon", "DisableImportMessages", "T"), on("VyCommon", "AddOrderPCodes", "T"),
            on("VyCommon", "AddOrderMaterial", "T"), e_.track.returnorders, e_.track.Export,
            e_.program.mcver.find("Brenol Coil") != std::string::npos,
            text::upper(ini::read(ini, "VyCommon", "OverWrite").value_or("F")) != "F"};
    keys_.reserve(rows_.size());
    for (const OrderRow& r : rows_) keys_.push_back(group_key(r));
    for (size_t i = 0; i < rows_.size(); ++i) last_of_key_[keys_[i]] = i;
  }

  void begin() {
    if (!open_tables()) return;
    if (run_.layout == Layout::New &&
        std::any_of(rows_.begin(), rows_.end(), [](const OrderRow& r) { return r.action == "Q"; }))
      take_counters();
    t_.reset();
    e_.updatevalue("Processing Orders Import File   ", "0%");
  }

  bool apply(std::chrono::steady_clock::time_point deadline) {
    if (!open_tables()) return true;
    struct Close {
      std::optional<Tables>& t;
      std::vector<table::Table*> locked;
      ~Close() {
        for (table::Table* held : locked) held->unlockAll();
        t.reset();
      }
    } close{t_, {}};
    // The slice's writes under one lock of each table (jobs hold no lock past their own end),
    // where no other user holds a row of it, otherwise each write locks for itself; and the
    // ids it gives under one id lock of each table.
    std::vector<std::unique_ptr<frame::IdHold>> ids;
    for (frame::TableUse* use : t_->written()) {
      if (table::Table& held = use->area().table(); held.lockFile()) close.locked.push_back(&held);
      ids.push_back(std::make_unique<frame::IdHold>(use->area().table().path()));
    }
    const size_t first = next_;
    kids_ = {};  // the tables may have changed since the last slice
    group_.read = false;
    for (; next_ < rows_.size(); ++next_) {
      if (next_ > first && first_of_group(next_) && std::chrono::steady_clock::now() >= deadline) return false;
      if (next_ < dropped_until_) continue;
      if (first_of_group(next_) && run_.journal && !journal_step(next_)) {
        if (!run_.journal->ok()) return false;  // not noted: not applied
        continue;
      }
      apply_row(next_);
      if (run_.on_row) run_.on_row(next_, rows_.size());
      const int pct = static_cast<int>(100 * (next_ + 1) / rows_.size());
      if (pct >= shown_ + 5) e_.updatevalue("Processing Orders Import File   ", std::to_string(shown_ = pct) + "%");
    }
    return true;
  }

  LayoutResult finish() {
    release_lock();
    if (bundle_zero_ && !set_.disable_messages) warn(10195, {});
    if (!run_.journal) return std::move(result_);
    // The groups applied before a kill come first, as they were applied.
    LayoutResult out;
    for (const std::string& text : run_.journal->remembered(run_.stage)) take_remembered(text, out);
    out.convert_items = result_.convert_items;
    out.errors.insert(out.errors.end(), result_.errors.begin(), result_.errors.end());
    out.retry.insert(out.retry.end(), result_.retry.begin(), result_.retry.end());
    out.pcode_errors = std::move(result_.pcode_errors);
    return out;
  }

 private:
  // ---- a run taken up after a kill ----

  // The order fields a group of the old layout writes before its items: kept in the group's
  // note so that a group cut short is begun again from the order as it found it.
  static constexpr const char* kHeadFields[] = {"sequence", "action",    "completed", "machine", "status",
                                                "date",     "ordertype", "nomsubs",   "footage", "itemtypes"};

  // Passes over the group at `i` when it was applied before a kill (false), else notes it in the
  // journal; the group in flight is first put back as it found the order.
  bool journal_step(size_t i) {
    const Journal::Step step = run_.journal->step(run_.stage, i);
    if (step == Journal::Step::Done) {
      dropped_until_ = group_end(i);
      for (size_t j = i; j < dropped_until_; ++j)
        if (rows_[j].is_units()) run_.factor = rows_[j].units_factor();
      return false;
    }
    const std::string note = step == Journal::Step::Settle ? run_.journal->note() : group_note(rows_[i]);
    if (!run_.journal->begin(run_.stage, i, note)) return false;
    created_at_ = moment(note, kCreated);
    found_at_ = moment(note, kFound);
    settling_ = step == Journal::Step::Settle;
    if (settling_) {
      put_back(rows_[i], note);
      settle_created_notice(rows_[i]);
    }
    return true;
  }

  // The note of a group whose order is missing as it begins (kCreated), or found under the layout
  // with action letters (kFound): the moment its "I" or "X" row carries, so a group finished after
  // a kill finds the row it wrote. (An empty note, as a run of an earlier version left, also
  // means created.)
  static constexpr const char* kCreated = "C";
  static constexpr const char* kFound = "F";
  std::string moment_note(const char* kind) const {
    const DateTime now = e_.program.clock->now();
    return note_of({kind, note_text(Date{now.jd}), frame::time_text(now)});
  }
  static bool created(const std::string& note) { return note.empty() || note_values(note)[0] == kCreated; }
  static std::optional<Created> moment(const std::string& note, const char* kind) {
    const std::vector<std::string> v = note_values(note);
    if (v.size() < 3 || v[0] != kind) return std::nullopt;
    return Created{note_date(v[1]), v[2]};
  }
  // The general history holds the current order's row of `reason` at `at`, as the group in flight
  // before a kill wrote it.
  bool notice_held(const std::string& reason, const Created& at) {
    const uint32_t rec = t_->schedule->recno();
    e_.session.select(t_->schedule->alias());
    const bool held = run_.services.notice_held && run_.services.notice_held(reason, at.date, at.time);
    t_->schedule->go(rec);
    group_.read = false;
    return held;
  }

  // The "I" row of an order the group in flight created before a kill, unless the general
  // history holds it; the group then finds its order there and writes none.
  void settle_created_notice(const OrderRow& r) {
    if (!created_at_ || !set_.returnorders || !set_.exporting || !text::trim(r.kit).empty() || !find_order(r)) return;
    if (!notice_held("I", *created_at_)) notify("I", t_->schedule->field("machine").asNumber());
  }

  bool old_order_row(const OrderRow& r) const { return run_.layout == Layout::Old && text::trim(r.kit).empty() && !r.is_units(); }
  bool find_order(const OrderRow& r) {
    return t_->schedule->seek(T(clean_key(r.order, kKeyWidth) + clean_key(r.material, kKeyWidth) + padded(r.pcode)));
  }

  // The group's note: the moment, for an order missing as the group begins or found under the
  // layout with action letters; an old-layout order as the group finds it (its id, highest item
  // sequence and head fields); else empty.
  std::string group_note(const OrderRow& r) {
    if (!text::trim(r.kit).empty() || r.is_units()) return "";
    if (!find_order(r)) return moment_note(kCreated);
    if (!old_order_row(r)) return moment_note(kFound);
    const double ordid = t_->schedule->field("ordid").asNumber();
    const uint32_t at = t_->schedule->recno();
    double highest = 0;
    for (const Child& c : kids(t_->items, "ordid", ordid)) highest = std::max(highest, c.sequence);
    t_->schedule->go(at);
    std::vector<std::string> v{expr::fixedText(ordid, 0), expr::fixedText(highest, 0)};
    for (const char* name : kHeadFields) {
      const Value x = t_->schedule->field(name);
      switch (x.type()) {
        case 'D': v.push_back(note_text(x.asDate())); break;
        case 'L': v.push_back(x.asLogical() ? "T" : "F"); break;
        case 'C': v.push_back(text::trim(x.asText())); break;
        default: v.push_back(expr::fixedText(x.asNumber(), 6));
      }
    }
    group_.read = false;
    return note_of(v);
  }

  // The order of the group in flight as it found it: its head fields back and the items it
  // added removed (an order it created loses the items only, and is then as it created it).
  void put_back(const OrderRow& r, const std::string& note) {
    if (!old_order_row(r) || !find_order(r)) return;
    const uint32_t at = t_->schedule->recno();
    const double ordid = t_->schedule->field("ordid").asNumber();
    const std::vector<std::string> v = note_values(note);
    const bool made = created(note);
    const double highest = !made && v.size() > 1 ? expr::valText(v[1]) : 0;
    if (!made && expr::valText(v[0]) != ordid) return;  // another order now: nothing of it to undo
    for (const Child& c : std::vector<Child>(kids(t_->items, "ordid", ordid)))
      if (made || c.sequence > highest) {
        t_->items->go(c.recno);
        child_deleted(t_->items);
      }
    t_->schedule->go(at);
    group_.read = false;
    if (made) {
      t_->schedule->replace({{"footage", N(0)}, {"itemtypes", T(initial_itemtypes(r.option))}});
      resumed_created_ = true;
      return;
    }
    Values back;
    for (size_t k = 0; k < std::size(kHeadFields) && k + 2 < v.size(); ++k) {
      const Value x = t_->schedule->field(kHeadFields[k]);
      const std::string& t = v[k + 2];
      switch (x.type()) {
        case 'D': back.emplace_back(kHeadFields[k], Value::date(note_date(t))); break;
        case 'L': back.emplace_back(kHeadFields[k], L(t == "T")); break;
        case 'C': back.emplace_back(kHeadFields[k], T(t)); break;
        default: back.emplace_back(kHeadFields[k], N(expr::valText(t)));
      }
    }
    t_->schedule->replace(back);
  }

  // ---- keys and groups ----

  bool same_group(size_t a, size_t b) const { return keys_[a] == keys_[b]; }
  bool first_of_group(size_t i) const { return i == 0 || !same_group(i - 1, i); }
  size_t group_end(size_t i) const {
    size_t j = i + 1;
    while (j < rows_.size() && same_group(i, j)) ++j;
    return j;
  }
  bool later_row_of_key(size_t i) const { return last_of_key_.at(keys_[i]) > i; }

  void drop_group(size_t i, bool retry) {
    dropped_until_ = group_end(i);
    if (!retry) return;
    std::vector<uint32_t> recnos;
    for (size_t j = i; j < dropped_until_; ++j) recnos.push_back(rows_[j].recno);
    result_.retry.insert(result_.retry.end(), recnos.begin(), recnos.end());
    if (run_.journal) run_.journal->remember(remembered_retry(recnos));
    if (run_.keep) run_.keep(recnos);
  }

  // ---- messages ----

  void warn(int number, const std::vector<std::string>& params, double machine = 0) {
    e_.display_message("Warning", false, true, machine, number, params);
  }

  // ---- locks ----

  void release_lock() {
    if (!lock_) return;
    if (lock_->kit)
      frame::EditOffKit(e_.program, e_.session, lock_->key, lock_->material, lock_->pcode, true);
    else
      frame::EditOffOrder(e_.program, e_.session, lock_->key, lock_->material, lock_->pcode, true);
    lock_.reset();
  }
  bool take_lock(bool kit, const std::string& key, const std::string& material, const std::string& pcode,
                 std::string& owner) {
    const bool got = kit ? frame::EditOnKit(e_.program, e_.session, key, material, pcode, false, true, &owner)
                         : frame::EditOnOrder(e_.program, e_.session, key, material, pcode, false, true, &owner);
    if (got) lock_ = Lock{kit, key, material, pcode};
    return got;
  }

  // ---- lookups ----

  PcodeRecord pcode_record(const OrderRow& r, bool order_row) {
    PcodeRecord rec;
    std::optional<uint32_t> at;
    t_->machine->setOrder("pcode");
    const Value key = T(padded(r.pcode));
    if (order_row && r.machine != 0) {
      for (bool more = t_->machine->seek(key); more && text::trim(t_->machine->field("pcode").asText()) == r.pcode;
           t_->machine->skip())
        if (t_->machine->field("machine").asNumber() == r.machine) {
          at = t_->machine->recno();
          break;
        }
    } else {
      std::optional<uint32_t> first, preferred;
      for (bool more = t_->machine->seek(key); more && text::trim(t_->machine->field("pcode").asText()) == r.pcode;
           t_->machine->skip()) {
        if (!first) first = t_->machine->recno();
        if (!preferred && t_->machine->field("preferred").asLogical()) preferred = t_->machine->recno();
      }
      at = preferred ? preferred : first;
    }
    if (!at || r.pcode.empty()) return rec;
    t_->machine->go(*at);
    rec.found = true;
    rec.holespace = t_->machine->field("holespace").asNumber();
    rec.ordertype = t_->machine->field("holecount").asLogical() ? "H" : "";
    rec.pcodegrp = t_->machine->field("pcodegrp").asText();
    return rec;
  }

  bool valid(double machine) {
    auto it = valid_.find(machine);
    if (it == valid_.end()) it = valid_.emplace(machine, e_.validmachine(machine)).first;
    return it->second;
  }

  void take_counters() {
    t_->schedule->setOrder("");
    for (t_->schedule->goTop(); !t_->schedule->eof(); t_->schedule->skip()) {
      const double m = t_->schedule->field("machine").asNumber(), seq = t_->schedule->field("sequence").asNumber();
      if (m >= 1 && m <= 90 && seq != 0) counters_[m] = std::max(counters_[m], seq);
    }
    t_->schedule->setOrder("ordmatpc");
  }

  // The items of one order (or kit), in the area's id order: read once, then kept in step
  // with the import's own writes (its edit lock keeps other users' writes away meanwhile).
  struct Child {
    uint32_t recno;
    std::string item_id;
    double sequence;
  };
  struct Children {
    const frame::TableUse* area = nullptr;
    double id = 0;
    std::vector<Child> rows;
  };
  std::vector<Child>& kids(frame::TableUse& area, const char* id_field, double id) {
    if (kids_.area != &area || kids_.id != id) {
      kids_ = {&area, id, {}};
      for (bool more = id != 0 && area->seek(N(id)); more && !area->eof() && area->field(id_field).asNumber() == id;
           area->skip())
        kids_.rows.push_back({area->recno(), text::trim(area->field("item_id").asText()), area->field("sequence").asNumber()});
    }
    return kids_.rows;
  }
  std::vector<uint32_t> children(frame::TableUse& area, const char* id_field, double id) {
    std::vector<uint32_t> found;
    for (const Child& c : kids(area, id_field, id)) found.push_back(c.recno);
    return found;
  }
  std::optional<uint32_t> child_with_item_id(frame::TableUse& area, const char* id_field, double id,
                                             const std::string& item_id) {
    for (const Child& c : kids(area, id_field, id))
      if (c.item_id == item_id) return c.recno;
    return std::nullopt;
  }
  // The current row of `area` deleted, or appended under `id`.
  void child_deleted(frame::TableUse& area) {
    area->deleteRecord();
    if (kids_.area == &area && e_.session.settings().deletedHidden)
      std::erase_if(kids_.rows, [&](const Child& c) { return c.recno == area->recno(); });
  }
  void child_appended(frame::TableUse& area, double id, const std::string& item_id, double sequence) {
    if (kids_.area == &area && kids_.id == id) kids_.rows.push_back({area->recno(), item_id, sequence});
  }

  // ---- lengths ----

  struct Lengths {
    double stored;
    bool calc;
  };
  Lengths lengths(const OrderRow& r, const PcodeRecord& pc) const {
    const double stored = r.length * run_.factor;
    if (pc.ordertype == "H" && stored == 0) return {r.holecount * pc.holespace * run_.factor, true};
    return {stored, false};
  }

  // ---- the row ----

  void apply_row(size_t i) {
    const OrderRow& r = rows_[i];
    if (r.is_units()) {
      run_.factor = r.units_factor();
      return;
    }
    if (r.bundle == 0) bundle_zero_ = true;
    const bool kit = !text::trim(r.kit).empty();
    RowOutcome out;
    if (first_of_group(i)) {
      release_lock();
      group_ = Group{};
      kids_ = {};
    }
    if (run_.layout == Layout::Old) {
      if (kit)
        old_kit_steps(i, r, out);
      else
        old_order_steps(i, r, out);
      if (!out.lock_refused && !out.dropped) old_pcode_check(r);
    } else if (kit) {
      kit_steps(i, r, out);
    } else {
      order_steps(i, r, out);
    }
    if (run_.layout == Layout::New && !out.lock_refused) pcode_check(r, out);
    show_warning(r, out);
    if (out.error_code != 0) {
      result_.errors.push_back(error_row(r, out.error_code));
      if (run_.journal) run_.journal->remember(remembered_error(result_.errors.back()));
    }
    const size_t next = std::max(i + 1, dropped_until_);
    if (next >= rows_.size() || !same_group(i, next)) release_lock();
  }

  struct RowOutcome {
    int error_code = 0;
    int error_number = 0;  // 1 in a controller, 2 order locked, 3 kit locked
    double machine = 0;    // for the 10192 warning
    std::string owner;
    bool lock_refused = false;
    bool placed = false;  // the row placed its order on a machine
    double placed_machine = 0;
    bool dropped = false;  // old layout: the group is not applied
  };

  // The group's edit lock; when another user holds it, the group is dropped for a later run
  // (error number 3 for a kit, 2 for an order).
  bool lock_group(size_t i, bool kit, const std::string& key, const std::string& material, const std::string& pcode,
                  RowOutcome& out) {
    if (take_lock(kit, key, material, pcode, out.owner)) {
      if (run_.locked) run_.locked(rows_[i]);
      return true;
    }
    drop_group(i, true);
    out.error_number = kit ? 3 : 2;
    out.lock_refused = true;
    return false;
  }

  void show_warning(const OrderRow& r, const RowOutcome& out) {
    if (set_.disable_messages || out.error_number == 0) return;
    const std::string mat = clean_key(r.material, kKeyWidth);
    if (out.error_number == 1)
      warn(10192, {shown_key(clean_key(r.order, kKeyWidth), mat, r.pcode), std::to_string(static_cast<long>(out.machine))},
           out.machine);
    if (out.error_number == 2) warn(10193, {shown_key(clean_key(r.order, kKeyWidth), mat, r.pcode), out.owner});
    if (out.error_number == 3) warn(10194, {shown_key(clean_key(r.kit, kKeyWidth), mat, r.pcode), out.owner});
  }

  // The group's order or kit: looked up on the group's first row, followed through it.
  struct Group {
    uint32_t recno = 0;  // 0: none
    bool read = false;   // the schedule area holds the order's row as this slice last read or wrote it
    double id = 0;       // old layout: the order or kit id its items go to (0: none)
    double sequence = 0; // old layout: the last item sequence given
    PcodeRecord pc;      // old layout: looked up at the group's first row
    bool created = false;  // old layout: this row made the order, whose item types it set
  };
  // The schedule on the group's order, read again only when something moved the area or a
  // new slice began (the area keeps the row as it last read or wrote it; the group's edit
  // lock keeps other users' changes away).
  void at_group() {
    if (!group_.read || t_->schedule->eof() || t_->schedule->recno() != group_.recno) t_->schedule->go(group_.recno);
    group_.read = true;
  }

  // ---- kits ----

  void kit_steps(size_t i, const OrderRow& r, RowOutcome& out) {
    const std::string kit = clean_key(r.kit, kKeyWidth), mat = clean_key(r.material, kKeyWidth);
    if (first_of_group(i) && !lock_group(i, true, kit, mat, r.pcode, out)) return;
    const bool found = t_->korders->seek(T(kit + mat + padded(r.pcode)));
    const PcodeRecord pc = pcode_record(r, false);
    if (r.action == "D" || r.action == "X") {
      std::optional<uint32_t> item;
      const double kitid = found ? t_->korders->field("kitid").asNumber() : 0;
      if (found) item = child_with_item_id(t_->kitems, "kitid", kitid, r.item_id);
      if (!item) {
        out.error_code = 1;
        return;
      }
      t_->kitems->go(*item);
      child_deleted(t_->kitems);
      if (children(t_->kitems, "kitid", kitid).empty()) {
        t_->korders->seek(T(kit + mat + padded(r.pcode)));
        t_->korders->deleteRecord();
      }
      return;
    }
    const bool adds = r.action == "A" || r.action == "C" || r.action == "Q";
    double kitid = 0;
    if (found) {
      kitid = t_->korders->field("kitid").asNumber();
    } else {
      if (!adds) {
        out.error_code = 1;
        return;
      }
      kitid = frame::append_with_id(e_.program, e_.session, "K",
                                    {{"kit", T(kit)}, {"material", T(mat)}, {"pcode", T(r.pcode)},
                                     {"ordertype", T(pc.ordertype)}, {"itemtypes", T(initial_itemtypes(r.option))},
                                     {"nomsubs", L(r.nomsubs)}});
      if (key_converted(r.kit, kit) && !set_.disable_messages) warn(10157, {shown_key(r.kit, r.material, r.pcode)});
    }
    const uint32_t kit_rec = t_->korders->recno();
    const Lengths len = lengths(r, pc);
    const std::optional<uint32_t> item = child_with_item_id(t_->kitems, "kitid", kitid, r.item_id);
    double footage = 0;
    if (item) {
      t_->kitems->go(*item);
      const double old = t_->kitems->field("qty").asNumber() * t_->kitems->field("length").asNumber() / 12;
      Values v;
      if (!r.message.empty())
        v.insert(v.end(), {{"msg_text", T(r.message)}, {"item_id", T(r.item_id)}, {"kitid", N(kitid)}});
      if (r.has_pieces()) {
        v.insert(v.end(), {{"kitid", N(kitid)}, {"item_id", T(r.item_id)}});
        append_item_fields(v, r, len);
        footage = r.qty * len.stored / 12 - old;
      }
      if (!v.empty()) t_->kitems->replace(v);
    } else if (adds) {
      if (r.has_pieces() || !r.message.empty()) {
        const double sequence = next_sequence(t_->kitems, "kitid", kitid);
        frame::append_with_id(e_.program, e_.session, "L", new_kit_item(r, kitid, sequence, len));
        child_appended(t_->kitems, kitid, r.item_id, sequence);
        note_conversion(r, len);
      }
      footage = r.qty * len.stored / 12;
    } else {
      out.error_code = 1;
    }
    if (footage != 0) {
      t_->korders->go(kit_rec);
      t_->korders->replace("footage", N(capped(t_->korders->field("footage").asNumber() + footage)));
    }
  }

  // The fields an item or kit item takes from its row in both kinds.
  static void append_item_fields(Values& v, const OrderRow& r, const Lengths& len) {
    v.insert(v.end(), {{"bundle", N(r.bundle > 0 ? r.bundle : 1)},
                       {"qty", N(r.qty)},
                       {"length", N(len.stored)},
                       {"part_num", T(r.part_num)},
                       {"option", T(r.option)},
                       {"prin_msg", T(r.prin_msg)},
                       {"bndl_msg", T(r.bndl_msg)},
                       {"user1", T(r.user1)},
                       {"user2", T(r.user2)},
                       {"user3", T(r.user3)},
                       {"user4", T(r.user4)},
                       {"user5", T(r.user5)},
                       {"holecount", N(r.holecount)},
                       {"offset", N(r.offset)},
                       {"calclength", N(len.calc ? 1 : 0)},
                       {"partlabel", T(r.partlabel)},
                       {"bndlelabel", T(r.bndlelabel)},
                       {"stagger", L(r.stagger == "S")}});
  }

  static Values new_kit_item(const OrderRow& r, double kitid, double sequence, const Lengths& len) {
    Values v{{"kitid", N(kitid)}, {"item_id", T(r.item_id)}, {"sequence", N(sequence)}, {"msg_text", T(r.message)}};
    append_item_fields(v, r, len);
    return v;
  }
  // A new order item of the row.
  Values new_item(const OrderRow& r, double ordid, double sequence, const Lengths& len, DateTime now) const {
    Values v{{"ordid", N(ordid)},          {"item_id", T(r.item_id)},
             {"qdone", N(0)},              {"sequence", N(sequence)},
             {"complete", L(false)},       {"action", T("*")},
             {"completed", L(true)},       {"msg_text", T(r.message)},
             {"imp_date", Value::dateTime(now)}, {"bndlecde", T(r.bndlecde)}};
    if (set_.brenol) v.emplace_back("nestscrap", N(r.nestscrap));
    append_item_fields(v, r, len);
    return v;
  }

  double next_sequence(frame::TableUse& area, const char* id_field, double id) {
    double highest = 0;
    for (const Child& c : kids(area, id_field, id)) highest = std::max(highest, c.sequence);
    return highest + 1;
  }

  void note_conversion(const OrderRow& r, const Lengths& len) {
    if (len.stored != 0 && r.part_num.empty()) result_.convert_items = true;
  }

  // ---- orders ----

  void order_steps(size_t i, const OrderRow& r, RowOutcome& out) {
    const std::string order = clean_key(r.order, kKeyWidth), mat = clean_key(r.material, kKeyWidth);
    if (first_of_group(i)) {
      if (!lock_group(i, false, order, mat, r.pcode, out)) return;
      group_.recno = t_->schedule->seek(T(order + mat + padded(r.pcode))) ? t_->schedule->recno() : 0;
    }
    const PcodeRecord pc = pcode_record(r, true);
    bool in_ctrl = false;
    if (group_.recno) {
      at_group();
      in_ctrl = in_controller(t_->schedule->field("status").asText());
    }
    if (in_ctrl && (r.action == "X" || r.action == "R")) {
      in_ctrl = !recall(r, order, mat, out);
      t_->schedule->go(group_.recno);  // the recall wrote the row
    }
    if (in_ctrl) {
      if (out.error_code == 0) out.error_code = 2;
      out.error_number = 1;
      out.machine = t_->schedule->field("machine").asNumber();
      drop_group(i, false);
      return;
    }
    if (r.action == "D" || r.action == "X" || r.action == "R")
      delete_steps(i, r, out);
    else
      change_steps(r, order, mat, pc, out);
  }

  // Marks the order recalled and asks its controller to give it up; true when it is out.
  bool recall(const OrderRow& r, const std::string& order, const std::string& mat, RowOutcome& out) {
    const bool done = text::trim(t_->schedule->field("status").asText()) == "DONE";
    const double machine = t_->schedule->field("machine").asNumber();
    const std::string address = t_->schedule->field("address").asText();
    t_->schedule->replace({{"date", Value::date({})}, {"time", T("")}, {"sequence", N(0)}, {"req_seq", N(0)},
                        {"status", T(done ? "DONE" : "RECALL")}, {"lastdate", Value::dateTime(e_.program.clock->now())},
                        {"action", T(done ? "X" : "Z")}});
    const link::PollRow* live = e_.poll_row(machine);
    const std::string pcode = live && live->UART_Ver > 2.03 ? r.pcode : "";
    const std::string result =
        run_.services.recall_order_now ? run_.services.recall_order_now(machine, order, mat, pcode, address) : "";
    const std::string answer = text::upper(result.substr(0, 2));
    if (answer == "T " || answer == "TH") return true;
    warn(10246, {shown_key(order, mat, r.pcode)});
    out.error_code = 5;
    return false;
  }

  void delete_steps(size_t i, const OrderRow& r, RowOutcome& out) {
    bool deleted = false;
    const double ordid = group_.recno ? (at_group(), t_->schedule->field("ordid").asNumber()) : 0;
    for (uint32_t rec : children(t_->items, "ordid", ordid)) {
      t_->items->go(rec);
      if (!r.item_id.empty() && text::trim(t_->items->field("item_id").asText()) != r.item_id) continue;
      child_deleted(t_->items);
      deleted = true;
    }
    // The group in flight before a kill finds gone what it deleted then, its order too.
    if (!deleted && !(settling_ && found_at_)) {
      out.error_code = 1;
      return;
    }
    if (!group_.recno || later_row_of_key(i)) return;
    if (!children(t_->items, "ordid", ordid).empty()) {
      const std::string order = clean_key(r.order, kKeyWidth), mat = clean_key(r.material, kKeyWidth);
      warn(10247, {shown_key(order, mat, r.pcode)});
      out.error_code = 4;
      return;
    }
    at_group();
    if (r.action == "R" && set_.returnorders) {
      const bool done = text::trim(t_->schedule->field("status").asText()) == "DONE";
      t_->schedule->replace({{"status", T(done ? "DONE" : "RETURN")}, {"action", T("R")}});
      e_.pending.Returns_To_Process = true;
      return;
    }
    if (set_.returnorders && set_.exporting && !(settling_ && found_at_ && notice_held("X", *found_at_)))
      notify("X", t_->schedule->field("machine").asNumber());
    at_group();
    t_->schedule->deleteRecord();
    group_.recno = 0;
  }

  // The general-history row, with the order's `poll` row current.
  void notify(const std::string& reason, double machine) {
    if (!run_.services.return_notify) return;
    const uint32_t at = t_->schedule->recno();
    std::optional<frame::TableUse> poll;
    if (machine != 0) {
      poll.emplace(e_.program, e_.session, "poll", std::string("machine"));
      if (poll->ok()) poll->area().seek(N(machine));
    }
    e_.session.select(t_->schedule->alias());
    t_->schedule->go(at);
    // An order's "I" or "X" row carries the moment its group noted, by which a kill's settling
    // finds it.
    const std::optional<Created>& noted = reason == "I" ? created_at_ : found_at_;
    run_.services.return_notify(reason, noted ? noted->date : Date{}, noted ? noted->time : std::string());
  }

  struct Placement {
    double machine = 0, sequence = 0;
    Date date;
    std::string status;
    bool on_machine = false;
  };
  Placement place(const OrderRow& r) {
    Placement p;
    const bool ok = valid(r.machine);
    const bool sequenced = r.action == "Q" && ok;
    if (sequenced) {
      p.sequence = ++counters_[r.machine];
      p.machine = r.machine;
    }
    if (!r.schedule.empty() && ok) {
      p.machine = r.machine;
      p.date = r.schedule;
      p.status = "SCHED";
    } else {
      p.status = sequenced ? "SEQD" : "UNSCHED";
    }
    p.on_machine = p.machine != 0;
    return p;
  }

  void change_steps(const OrderRow& r, const std::string& order, const std::string& mat, const PcodeRecord& pc,
                    RowOutcome& out) {
    const DateTime now = e_.program.clock->now();
    if (!group_.recno) {
      const Placement p = place(r);
      frame::append_with_id(e_.program, e_.session, "O",
                            {{"order", T(order)}, {"material", T(mat)}, {"pcode", T(r.pcode)}, {"status", T(p.status)},
                             {"sequence", N(p.sequence)}, {"action", T("*")}, {"completed", L(true)},
                             {"date", Value::date(p.date)}, {"imp_date", Value::date(Date{now.jd})},
                             {"lastdate", Value::dateTime(now)}, {"hold", L(false)}, {"machine", N(p.machine)},
                             {"ordertype", T(pc.ordertype)}, {"itemtypes", T(initial_itemtypes(r.option))},
                             {"pcodegrp", T(pc.pcodegrp)}, {"nomsubs", L(r.nomsubs)}});
      group_.recno = t_->schedule->recno();
      out.placed = p.on_machine;
      out.placed_machine = p.machine;
      if (set_.returnorders && set_.exporting) notify("I", p.machine);
      if (!set_.disable_messages) {
        if (key_converted(r.order, order)) warn(10158, {shown_key(r.order, r.material, r.pcode)});
        if (r.machine > 0 && !valid(r.machine)) warn(10121, {shown_key(order, mat, r.pcode)});
      }
      add_material(mat);
    } else {
      at_group();
      const double ordid = t_->schedule->field("ordid").asNumber();
      if (children(t_->items, "ordid", ordid).empty()) {
        const Placement p = place(r);
        at_group();
        t_->schedule->replace({{"machine", N(p.machine)}, {"sequence", N(p.sequence)}, {"date", Value::date(p.date)},
                            {"status", T(p.status)}});
        out.placed = p.on_machine;
        out.placed_machine = p.machine;
      }
      at_group();
      const std::string types = next_itemtypes(t_->schedule->field("itemtypes").asText(), r.option);
      if (types != text::trim(t_->schedule->field("itemtypes").asText()) ||
          t_->schedule->field("nomsubs").asLogical() != r.nomsubs)
        t_->schedule->replace({{"itemtypes", T(types)}, {"nomsubs", L(r.nomsubs)}});
    }
    at_group();
    const double ordid = t_->schedule->field("ordid").asNumber();
    const Lengths len = lengths(r, pc);
    const bool adds = r.action == "A" || r.action == "C" || r.action == "Q";
    const std::optional<uint32_t> item =
        r.item_id.empty() ? std::nullopt : child_with_item_id(t_->items, "ordid", ordid, r.item_id);
    double footage = 0;
    if (item) {
      if (!r.has_pieces()) return;
      t_->items->go(*item);
      const double old = t_->items->field("qty").asNumber() * t_->items->field("length").asNumber() / 12;
      Values v{{"item_id", T(r.item_id)}, {"msg_text", T(r.message)}, {"imp_date", Value::dateTime(now)},
               {"bndlecde", T(r.bndlecde)}};
      if (r.action == "A" || r.action == "Q") v.emplace_back("qdone", N(0));
      if (set_.brenol) v.emplace_back("nestscrap", N(r.nestscrap));
      append_item_fields(v, r, len);
      t_->items->replace(v);
      if (len.stored != 0 && r.part_num.empty()) result_.convert_items = true;
      footage = r.qty * len.stored / 12 - old;
    } else if (adds) {
      if ((r.has_pieces() || !r.message.empty()) && !r.item_id.empty()) {
        const double sequence = next_sequence(t_->items, "ordid", ordid);
        frame::append_with_id(e_.program, e_.session, "I", new_item(r, ordid, sequence, len, now));
        child_appended(t_->items, ordid, r.item_id, sequence);
        note_conversion(r, len);
        footage = r.qty * len.stored / 12;
      }
    } else {
      out.error_code = r.item_id.empty() ? 3 : 1;
    }
    if (footage != 0) {
      at_group();
      t_->schedule->replace("footage", N(capped(t_->schedule->field("footage").asNumber() + footage)));
    }
  }

  // ---- the old layout: each group a whole cut list ----

  // The highest sequence of the machine's orders.
  double highest_sequence(double machine) {
    double highest = 0;
    t_->schedule->setOrder("");
    for (t_->schedule->goTop(); !t_->schedule->eof(); t_->schedule->skip())
      if (t_->schedule->field("machine").asNumber() == machine)
        highest = std::max(highest, t_->schedule->field("sequence").asNumber());
    t_->schedule->setOrder("ordmatpc");
    group_.read = false;
    return highest;
  }
  bool has_machine_row(const std::string& pcode, double machine) {
    t_->machine->setOrder("mac_pcode");
    const bool found = !pcode.empty() && t_->machine->seek(T(expr_str(machine) + padded(pcode)));
    t_->machine->setOrder("pcode");
    return found;
  }
  // A row's items go to the group's order or kit in the group's running sequence.
  void old_item(const OrderRow& r, bool kit) {
    const bool created = std::exchange(group_.created, false);
    if (group_.id == 0) return;
    if (!kit && !created) {  // the item-types rule, for each later row of an order
      t_->schedule->go(group_.recno);
      group_.read = false;
      t_->schedule->replace("itemtypes", T(next_itemtypes(t_->schedule->field("itemtypes").asText(), r.option)));
    }
    if (!r.has_pieces() && r.message.empty()) return;
    const Lengths len = lengths(r, group_.pc);
    ++group_.sequence;
    frame::append_with_id(e_.program, e_.session, kit ? "L" : "I",
                          kit ? new_kit_item(r, group_.id, group_.sequence, len)
                              : new_item(r, group_.id, group_.sequence, len, e_.program.clock->now()));
    if (!kit) note_conversion(r, len);
    frame::TableUse& head = kit ? t_->korders : t_->schedule;
    head->go(group_.recno);
    group_.read = false;
    head->replace("footage", N(capped(head->field("footage").asNumber() + r.qty * len.stored / 12)));
  }
  // Every item of the order or kit deleted and its footage 0: the file's cut list replaces it.
  void clear_cut_list(frame::TableUse& head, frame::TableUse& items, const char* id_field) {
    const double id = head->field(id_field).asNumber();
    const uint32_t at = head->recno();
    for (uint32_t rec : children(items, id_field, id)) {
      items->go(rec);
      child_deleted(items);
    }
    head->go(at);
    head->replace("footage", N(0));
  }

  void old_kit_steps(size_t i, const OrderRow& r, RowOutcome& out) {
    const std::string kit = clean_key(r.kit, kKeyWidth), mat = clean_key(r.material, kKeyWidth);
    if (first_of_group(i)) {
      if (!lock_group(i, true, kit, mat, r.pcode, out)) return;
      group_.pc = pcode_record(r, true);
      if (t_->korders->seek(T(kit + mat + padded(r.pcode)))) {
        clear_cut_list(t_->korders, t_->kitems, "kitid");
      } else {
        frame::append_with_id(e_.program, e_.session, "K",
                              {{"kit", T(kit)}, {"material", T(mat)}, {"pcode", T(r.pcode)},
                               {"ordertype", T(group_.pc.ordertype)}, {"itemtypes", T(initial_itemtypes(r.option))},
                               {"nomsubs", L(r.nomsubs)}});
        if (key_converted(r.kit, kit) && !set_.disable_messages) warn(10157, {shown_key(r.kit, r.material, r.pcode)});
      }
      group_.recno = t_->korders->recno();
      group_.id = t_->korders->field("kitid").asNumber();
    }
    old_item(r, true);
  }

  void old_order_steps(size_t i, const OrderRow& r, RowOutcome& out) {
    if (first_of_group(i) && !old_order_head(i, r, out)) return;
    old_item(r, false);
  }

  // The group's order on its first row: created, its cut list replaced, or appended to.
  bool old_order_head(size_t i, const OrderRow& r, RowOutcome& out) {
    const std::string order = clean_key(r.order, kKeyWidth), mat = clean_key(r.material, kKeyWidth);
    const bool resumed_created = std::exchange(resumed_created_, false);
    if (!lock_group(i, false, order, mat, r.pcode, out)) return false;
    group_.pc = pcode_record(r, true);
    const bool ok = valid(r.machine);
    if (!t_->schedule->seek(T(order + mat + padded(r.pcode)))) return old_new_order(r, order, mat, ok), true;
    if (resumed_created) {  // made by the group in flight before a kill, its items put back
      group_.recno = t_->schedule->recno();
      group_.id = t_->schedule->field("ordid").asNumber();
      group_.read = false;
      group_.created = true;
      return true;
    }
    group_.recno = t_->schedule->recno();
    group_.id = t_->schedule->field("ordid").asNumber();
    if (!set_.overwrite) {
      const std::string status = text::trim(t_->schedule->field("status").asText());
      if (status == "DONE" || status == "MACHINE" || status == "SENDING") {
        out.error_number = 1;
        out.machine = t_->schedule->field("machine").asNumber();
        out.dropped = true;
        drop_group(i, false);
        group_ = Group{};
        return false;
      }
      clear_cut_list(t_->schedule, t_->items, "ordid");
    } else {
      for (const Child& c : kids(t_->items, "ordid", group_.id)) group_.sequence = std::max(group_.sequence, c.sequence);
    }
    const bool dated = !r.schedule.empty() || r.action == "Q";
    if (dated && r.machine != 0 && has_machine_row(r.pcode, r.machine)) {
      const double sequence = highest_sequence(r.machine) + 1;
      t_->schedule->go(group_.recno);
      const std::string status = text::trim(t_->schedule->field("status").asText());
      const bool keeps = status == "SCHED" || status == "SEQD";
      const std::string now_status = keeps ? status : r.action == "Q" ? "SEQD" : "SCHED";
      Values v{{"sequence", N(sequence)}, {"action", T("*")}, {"completed", L(true)}, {"machine", N(r.machine)},
               {"status", T(now_status)}, {"ordertype", T(group_.pc.ordertype)}, {"nomsubs", L(r.nomsubs)}};
      if (!(now_status == "SCHED" && r.schedule.empty())) v.emplace_back("date", Value::date(r.schedule));
      t_->schedule->replace(v);
      e_.pending.Schedule_To_Process = true;
    }
    t_->schedule->go(group_.recno);
    const Date date = t_->schedule->field("date").asDate();
    const Date today{e_.program.clock->now().jd};
    if ((date.empty() || date.jd <= today.jd) && text::trim(t_->schedule->field("action").asText()) != "*") {
      t_->schedule->replace({{"action", T("*")}, {"completed", L(true)}});
      e_.pending.Schedule_To_Process = true;
    }
    group_.read = false;
    return true;
  }

  void old_new_order(const OrderRow& r, const std::string& order, const std::string& mat, bool ok) {
    if (!r.pcode.empty() && set_.add_pcodes) {
      if (r.machine > 0 && ok) {
        if (!has_machine_row(r.pcode, r.machine)) {
          t_->machine->setOrder("mac_pcode");
          if (t_->machine->seek(T(expr_str(99) + padded(r.pcode))))
            t_->machine->replace("machine", N(r.machine));
          else
            add_machine_row(r.pcode, r.machine);
          t_->machine->setOrder("pcode");
        }
      } else if (!t_->machine->seek(T(padded(r.pcode)))) {
        add_machine_row(r.pcode, 99);
      }
      group_.pc = pcode_record(r, true);
    }
    const DateTime now = e_.program.clock->now();
    Values v{{"order", T(order)},        {"material", T(mat)},
             {"pcode", T(r.pcode)},      {"action", T("*")},
             {"completed", L(true)},     {"imp_date", Value::date(Date{now.jd})},
             {"lastdate", Value::dateTime(now)}, {"hold", L(false)},
             {"ordertype", T(group_.pc.ordertype)}, {"itemtypes", T(initial_itemtypes(r.option))},
             {"pcodegrp", T(group_.pc.pcodegrp)}, {"nomsubs", L(r.nomsubs)}};
    const bool dated = !r.schedule.empty() || r.action == "Q";
    double machine = 0;
    if (dated && r.machine != 0 && ok && has_machine_row(r.pcode, r.machine)) {
      machine = r.machine;
      v.insert(v.end(), {{"status", T(r.action == "Q" ? "SEQD" : "SCHED")},
                         {"sequence", N(highest_sequence(machine) + 1)},
                         {"machine", N(machine)},
                         {"date", Value::date(r.schedule)}});
      e_.pending.Schedule_To_Process = true;
    } else if (!r.action.empty() && r.action != "Q" && r.schedule.empty()) {
      return;  // an action letter without a date makes no order: its items go nowhere
    } else {
      v.insert(v.end(), {{"status", T("UNSCHED")}, {"sequence", N(0)}, {"req_seq", N(0)}, {"machine", N(0)},
                         {"date", Value::date({})}});
    }
    frame::append_with_id(e_.program, e_.session, "O", std::move(v));
    group_.recno = t_->schedule->recno();
    group_.id = t_->schedule->field("ordid").asNumber();
    group_.read = false;
    group_.created = true;
    if (set_.returnorders && set_.exporting) notify("I", machine);
    if (!set_.disable_messages) {
      if (key_converted(r.order, order)) warn(10158, {shown_key(r.order, r.material, r.pcode)});
      if (r.machine > 0 && !ok) warn(10121, {shown_key(order, mat, r.pcode)});
    }
    add_material(mat);
  }

  void old_pcode_check(const OrderRow& r) {
    if (r.pcode.empty()) return add_pcode_error("");
    t_->machine->setOrder("pcode");
    if (!t_->machine->seek(T(padded(r.pcode)))) add_pcode_error(r.pcode);
  }

  void add_material(const std::string& mat) {
    if (!t_->material || !t_->material->ok() || text::trim(mat).empty()) return;
    if ((*t_->material)->seek(T(mat))) return;
    (*t_->material)->append({{"material", T(mat)}, {"descript", T("NEW MATERIAL FROM ORDER IMPORT")}});
  }

  // ---- product codes ----

  void pcode_check(const OrderRow& r, const RowOutcome& out) {
    if (r.pcode.empty()) return add_pcode_error("");
    t_->machine->setOrder("pcode");
    const bool any = t_->machine->seek(T(padded(r.pcode)));
    if (!set_.add_pcodes) {
      if (!any) add_pcode_error(r.pcode);
      return;
    }
    if (!out.placed) {
      if (!any) add_machine_row(r.pcode, 99);
      return;
    }
    t_->machine->setOrder("mac_pcode");
    const auto key = [&](double m) { return T(expr_str(m) + padded(r.pcode)); };
    if (t_->machine->seek(key(out.placed_machine))) return;
    if (t_->machine->seek(key(99))) {
      t_->machine->replace("machine", N(out.placed_machine));
      return;
    }
    add_machine_row(r.pcode, out.placed_machine);
  }
  static std::string expr_str(double m) {
    std::string s = std::to_string(static_cast<long>(m));
    return std::string(s.size() < 3 ? 3 - s.size() : 0, ' ') + s;
  }
  void add_machine_row(const std::string& pcode, double machine) {
    frame::append_with_id(e_.program, e_.session, "MACHINE",
                          {{"pcode", T(pcode)}, {"machine", N(machine)}, {"desc", T("NEW PRODUCT CODE FROM IMPORT")}});
  }
  void add_pcode_error(const std::string& pcode) {
    if (std::find(result_.pcode_errors.begin(), result_.pcode_errors.end(), pcode) == result_.pcode_errors.end())
      result_.pcode_errors.push_back(pcode);
  }

  struct Lock {
    bool kit;
    std::string key, material, pcode;
  };

  // The tables a slice works on, opened for it and given back after it, so that nothing the
  // tick does between slices finds them changed.
  struct Tables {
    explicit Tables(link::vycomm& e, bool with_material)
        : schedule(e.program, e.session, "schedule", std::string("ordmatpc")),
          items(e.program, e.session, "items", std::string("ordid")),
          korders(e.program, e.session, "korders", std::string("kitmatpc")),
          kitems(e.program, e.session, "kitems", std::string("kitid")),
          machine(e.program, e.session, "machine", std::string("pcode")) {
      if (with_material) material.emplace(e.program, e.session, "material", std::string("material"));
      // The edit-lock tables stay open through the slice, so each group's lock opens nothing.
      for (auto [lock, name, tag] : {std::tuple{&ordlock, "ordlock", "ordmatpc"}, {&kitlock, "kitlock", "kitmatpc"}})
        if (frame::file_exists(e.program.datadir, std::string(name) + ".dbf")) lock->emplace(e.program, e.session, name, std::string(tag));
    }
    bool ok() { return schedule.ok() && items.ok() && korders.ok() && kitems.ok() && machine.ok(); }
    std::vector<frame::TableUse*> written() { return {&schedule, &items, &korders, &kitems, &machine}; }
    frame::TableUse schedule, items, korders, kitems, machine;
    std::optional<frame::TableUse> material, ordlock, kitlock;
  };
  bool open_tables() {
    t_.emplace(e_, set_.add_material);
    if (t_->ok()) return true;
    t_.reset();
    return false;
  }

  LayoutRun run_;
  link::vycomm& e_;
  std::vector<OrderRow> rows_;
  size_t next_ = 0;
  int shown_ = 0;
  Settings set_{};
  std::optional<Tables> t_;
  std::vector<std::string> keys_;  // each row's group key
  std::map<std::string, size_t> last_of_key_;
  std::map<double, double> counters_;
  std::map<double, bool> valid_;
  std::optional<Lock> lock_;
  Group group_;
  Children kids_;
  size_t dropped_until_ = 0;
  bool bundle_zero_ = false;
  bool resumed_created_ = false;  // the group in flight had created its order
  std::optional<Created> created_at_;  // the group's order was missing as it began: when
  std::optional<Created> found_at_;    // the group's order was there as it began: when
  bool settling_ = false;              // the group is the one in flight before a kill
  LayoutResult result_;
};

ErrCodeRow error_row(const OrderRow& r, int code) {
  const bool kit = !text::trim(r.kit).empty();
  return {r.item_id, kit ? "" : text::trim(clean_key(r.order, kKeyWidth)), kit ? text::trim(clean_key(r.kit, kKeyWidth)) : "",
          text::trim(clean_key(r.material, kKeyWidth)), r.pcode, code, r.action};
}

OrderLayout::OrderLayout(LayoutRun run, std::vector<OrderRow> rows)
    : applier_(std::make_unique<Applier>(run, std::move(rows))) {
  applier_->begin();
}

OrderLayout::~OrderLayout() = default;

bool OrderLayout::apply(std::chrono::steady_clock::time_point deadline) { return !applier_ || applier_->apply(deadline); }

LayoutResult OrderLayout::finish() { return applier_ ? applier_->finish() : LayoutResult{}; }

}  // namespace vy::imports
