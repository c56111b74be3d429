#include "maintenance/upgrades.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include "frame/folder.h"
#include "frame/ids.h"
#include "frame/tables.h"
#include "maintenance/headercheck.h"
#include "maintenance/rebuild.h"
#include "platform/expr/error.h"
#include "platform/expr/format.h"
#include "platform/table/table.h"
#include "platform/text/text.h"
#include "settings/datadict.h"
#include "settings/buildversion.h"

namespace vy::maintenance {

namespace {

namespace fs = std::filesystem;
using table::FieldDef;
using table::Table;
using table::WorkArea;

const FieldDef kMachid{"MACHID", 'N', 7};

std::string path_of(Env& env, const std::string& name) { return frame::resolve(env.p.datadir, name + ".dbf"); }

void upgrade_failed(Env& env, const std::string& name, const XbaseError& e) {
  frame::notifyerror(env.p, env.log(), text::upper(name), " Not upgraded: " + std::string(e.what()),
                     "Error found when rebuilding indexes: ");
}

// A table of the data folder, exclusively, in the caller's session; nullptr when it is missing
// or cannot be had.
WorkArea* open_exclusive(Env& env, const std::string& name) {
  const std::string path = path_of(env, name);
  if (!table::fileExists(path)) return nullptr;
  if (WorkArea* a = env.session.find(name)) env.session.close(a->alias());
  try {
    return &env.session.use(path, {.alias = text::upper(name), .exclusive = true, .withoutIndex = true});
  } catch (const XbaseError& e) {
    if (disk_full(e)) throw;
    upgrade_failed(env, name, e);
    return nullptr;
  }
}

// The columns a table lacks of `wanted`; nullopt when it is missing or cannot be read.
std::optional<std::vector<FieldDef>> missing_columns(Env& env, const std::string& name,
                                                     const std::vector<FieldDef>& wanted) {
  WorkArea* a = open_exclusive(env, name);
  if (!a) return std::nullopt;
  std::vector<FieldDef> missing;
  for (const FieldDef& f : wanted)
    if (a->table().fieldIndex(f.name) < 0) missing.push_back(f);
  env.session.close(a->alias());
  return missing;
}

// Gives a table the columns `added`, each new row completed by `finish` in the same copy, so a
// column appears only with its values; its index keeps its tags and takes `tag` (when named)
// and those of the dictionary its new fields carry. Done, or nothing.
bool add_columns(Env& env, const std::string& name, const std::vector<FieldDef>& added, const table::TagDef& tag,
                 const settings::RowFinish& finish) {
  const std::string path = path_of(env, name);
  try {
    std::unique_ptr<Table> old;
    try {
      old = Table::open(path, {.exclusive = true, .withoutIndex = true});
    } catch (const XbaseError& e) {
      if (e.code() != 114) throw;
      old = settings::exclOpen(path);  // a damaged index: the dictionary build makes it anew
    }
    if (!old) return false;
    std::vector<FieldDef> fields = old->fields();
    fields.insert(fields.end(), added.begin(), added.end());
    std::vector<table::TagDef> tags = dictionary_tags(env.p.datadir)[text::upper(name) + ".DBF"];
    const auto named = [&](const std::string& n) {
      return std::any_of(tags.begin(), tags.end(), [&](const table::TagDef& t) { return t.name == n; });
    };
    if (!tag.name.empty() && !named(tag.name)) tags.push_back(tag);
    for (const table::TagDef& t : old->tags())
      if (!named(t.name)) tags.push_back(t);
    return settings::restructure(std::move(old), path, fields, tags, finish);
  } catch (const XbaseError& e) {
    if (disk_full(e)) throw;
    upgrade_failed(env, name, e);
    return false;
  }
}

bool has(WorkArea& a, const char* field) { return a.table().fieldIndex(field) >= 0; }

// The ids uniqueidno would give the rows of a table it numbers from nothing, one per carried
// row in order.
class Numbering {
 public:
  Numbering(Env& env, Table& neu) : day_(env.p.clock->now().jd), field_(neu.fieldIndex("MACHID")) {}
  void operator()(std::vector<std::pair<int, Value>>& values) {
    const double id = frame::new_id(day_, ++recno_, frame::field_limit(kMachid.width, 0),
                                    [this](double v) { return taken_.count(v) > 0; });
    taken_.insert(id);
    values.emplace_back(field_, Value::number(id));
  }

 private:
  Date day_;
  int field_;
  uint32_t recno_ = 0;
  std::set<double> taken_;
};

const table::TagDef kMachidTag{.name = "MACHID", .keyExpr = "machid"};

void delete_backups(Env& env, const std::string& name, bool tbk) {
  for (const char* ext : {"bak", "tbk"})
    if (tbk || std::string(ext) == "bak") ::unlink(frame::resolve(env.p.datadir, name + "." + ext).c_str());
}

// Each row of a table read shared: the number in `key` to the number in `value`.
std::map<std::string, double> ids_of(Env& env, const std::string& name, const std::function<std::string(Table&, const std::string&)>& key);

// One table's rows read shared, or nothing.
std::unique_ptr<Table> reader(Env& env, const std::string& name);

// Whether a table an upgrade could not have or write still waits for it: it lacks one of
// `fields` (read shared; one that cannot be read is taken as waiting).
bool lacks(Env& env, const std::string& name, std::initializer_list<const char*> fields) {
  auto t = reader(env, name);
  return !t || std::any_of(fields.begin(), fields.end(), [&](const char* f) { return t->fieldIndex(f) < 0; });
}

// The controllers' ids, then their shift times' links to them. A table left without its ids
// goes to `left`, the shift times with controllers that have none to link them to.
void upgrade_poll(Env& env, std::vector<std::string>& left) {
  if (!table::fileExists(path_of(env, "poll"))) return;
  const auto missing = missing_columns(env, "poll", {kMachid});
  if (missing && !missing->empty()) {
    std::optional<Numbering> ids;
    add_columns(env, "poll", *missing, kMachidTag, [&](Table&, const std::string&, Table& neu, auto& values) {
      if (!ids) ids.emplace(env, neu);
      (*ids)(values);
    });
  }
  const bool shifts = table::fileExists(path_of(env, "shfttime"));
  if (lacks(env, "poll", {"MACHID"})) {
    left.push_back("POLL");
    if (shifts && lacks(env, "shfttime", {"MACHID"})) left.push_back("SHFTTIME");
    return;
  }
  const auto machine_of = [](Table& t, const std::string& rec) {
    return expr::numberText(std::round(t.value(rec, t.fieldIndex("MACHINE")).asNumber()));
  };
  const std::map<std::string, double> ids = ids_of(env, "poll", machine_of);
  if (const auto shift_missing = missing_columns(env, "shfttime", {kMachid}); shift_missing && !shift_missing->empty())
    if (add_columns(env, "shfttime", *shift_missing, {}, [&](Table& old, const std::string& rec, Table& neu, auto& values) {
          if (old.fieldIndex("MACHINE") < 0) return;
          const auto it = ids.find(machine_of(old, rec));
          values.emplace_back(neu.fieldIndex("MACHID"), Value::number(it == ids.end() ? 0 : it->second));
        }))
      delete_backups(env, "shfttime", false);
  if (shifts && lacks(env, "shfttime", {"MACHID"})) left.push_back("SHFTTIME");
  delete_backups(env, "poll", false);
}

double feet_per_minute(Table& t, const std::string& rec) {
  const double minutes = t.value(rec, t.fieldIndex("MINUTES_FT")).asNumber();
  return minutes > 0 ? 1 / minutes : 0;
}

// The machine number as three characters followed by the product code, as tag `mac_pcode`.
std::string machine_pcode(Table& t, const std::string& rec) {
  return expr::strText(t.value(rec, t.fieldIndex("MACHINE")).asNumber(), 3, 0) +
         text::trim(t.value(rec, t.fieldIndex("PCODE")).asText());
}

// The machines' ids and rates; false when they could not be had or upgraded.
bool upgrade_machines(Env& env) {
  WorkArea* probe = open_exclusive(env, "machine");
  if (!probe) return false;
  const bool old_rate = has(*probe, "MINUTES_FT");
  env.session.close(probe->alias());
  std::vector<FieldDef> wanted{kMachid};
  if (old_rate) wanted.push_back({"FT_MINUTES", 'N', 4});
  const auto missing = missing_columns(env, "machine", wanted);
  if (!missing) return false;
  const bool numbered = std::any_of(missing->begin(), missing->end(), [](const FieldDef& f) { return f.name == "MACHID"; });
  if (!missing->empty()) {
    std::optional<Numbering> ids;
    return add_columns(env, "machine", *missing, numbered ? kMachidTag : table::TagDef{},
                       [&](Table& old, const std::string& rec, Table& neu, auto& values) {
                         if (old_rate) {
                           std::erase_if(values, [&](const auto& v) { return v.first == neu.fieldIndex("FT_MINUTES"); });
                           values.emplace_back(neu.fieldIndex("FT_MINUTES"), Value::number(feet_per_minute(old, rec)));
                         }
                         if (!numbered) return;
                         if (!ids) ids.emplace(env, neu);
                         (*ids)(values);
                       });
  }
  if (!old_rate) return true;
  // On every rebuild while the old column is there; a kill midway is made good by the next.
  WorkArea* machine = open_exclusive(env, "machine");
  if (!machine) return false;
  Table& t = machine->table();
  std::string rec;
  for (uint32_t r = 1; r <= t.recordCount() && t.read(r, rec); ++r)
    t.replace(r, {{t.fieldIndex("FT_MINUTES"), Value::number(feet_per_minute(t, rec))}});
  env.session.close(machine->alias());
  return true;
}

// The lengths still tied to their machines by machine number and product code (read shared).
bool unlinked(Env& env) {
  auto t = reader(env, "pcdelnth");
  return t && t->fieldIndex("PCODE") >= 0 && t->fieldIndex("MACHINE") >= 0 && t->fieldIndex("MACHID") < 0;
}

// The machines, then their product-code lengths' links to them. A table an upgrade could not
// bring along goes to `left`, the lengths with machines that have no ids: given none, their
// links would be lost for good.
void upgrade_machine(Env& env, std::vector<std::string>& left) {
  if (!table::fileExists(path_of(env, "machine"))) return;
  if (!upgrade_machines(env)) {
    if (lacks(env, "machine", {"MACHID", "FT_MINUTES"})) left.push_back("MACHINE");
    if (lacks(env, "machine", {"MACHID"})) {
      if (unlinked(env)) left.push_back("PCDELNTH");
      return;
    }
  }
  if (unlinked(env)) {
    std::map<std::string, double> ids;
    if (auto m = reader(env, "machine"); m && m->fieldIndex("PCODE") >= 0 && m->fieldIndex("MACHINE") >= 0) {
      m.reset();
      ids = ids_of(env, "machine", machine_pcode);
    }
    if (add_columns(env, "pcdelnth", {kMachid}, {}, [&](Table& old, const std::string& rec, Table& neu, auto& values) {
          const auto it = ids.find(machine_pcode(old, rec));
          values.emplace_back(neu.fieldIndex("MACHID"), Value::number(it == ids.end() ? 0 : it->second));
        }))
      delete_backups(env, "pcdelnth", true);
    if (unlinked(env)) left.push_back("PCDELNTH");
  }
  delete_backups(env, "machine", true);
}

// One table's rows read shared, or nothing.
std::unique_ptr<Table> reader(Env& env, const std::string& name) {
  try {
    return Table::open(path_of(env, name), {.readOnly = true, .withoutIndex = true});
  } catch (const XbaseError&) {
    return nullptr;
  }
}

std::map<std::string, double> ids_of(Env& env, const std::string& name,
                                     const std::function<std::string(Table&, const std::string&)>& key) {
  std::map<std::string, double> ids;
  auto t = reader(env, name);
  if (!t || t->fieldIndex("MACHID") < 0) return ids;
  std::string rec;
  for (uint32_t r = 1; r <= t->recordCount() && t->read(r, rec); ++r)
    if (!Table::deleted(rec)) ids.emplace(key(*t, rec), t->value(rec, t->fieldIndex("MACHID")).asNumber());
  return ids;
}

// The fingerprint of each owner (a part, or a pattern of a machine) from its rows of `steps`
// (punches or operations), written where it differs from the stored one; `hash` beginning with
// a count above 0 marks an owner that has steps.
void refresh_fingerprints(Env& env, const std::string& owners, const std::string& steps,
                          const std::vector<std::string>& key) {
  if (!table::fileExists(path_of(env, owners))) return;
  auto items = reader(env, steps);
  if (!items) return;
  struct Sums {
    double count = 0, x = 0, y = 0, tools = 0, xrefs = 0, yrefs = 0;
  };
  const auto key_of = [&](Table& t, const std::string& rec) {
    std::string k;
    for (const std::string& f : key) {
      const int i = t.fieldIndex(f);
      const Value v = i < 0 ? Value() : t.value(rec, i);
      k += (v.isNumeric() ? expr::numberText(v.asNumber()) : text::trim(v.asText())) + "\x1f";
    }
    return k;
  };
  const auto number = [](Table& t, const std::string& rec, const char* f) {
    const int i = t.fieldIndex(f);
    return i < 0 ? 0.0 : t.value(rec, i).asNumber();
  };
  std::map<std::string, Sums> sums;
  std::string rec;
  for (uint32_t r = 1; r <= items->recordCount() && items->read(r, rec); ++r) {
    if (Table::deleted(rec)) continue;
    Sums& s = sums[key_of(*items, rec)];
    ++s.count;
    s.x += number(*items, rec, "OFFSET");
    s.y += number(*items, rec, "Y_OFFSET");
    s.tools += number(*items, rec, "TOOL");
    s.xrefs += number(*items, rec, "REFERENCE") + 1;
    s.yrefs += number(*items, rec, "Y_REF");
  }
  items.reset();
  WorkArea* a = open_exclusive(env, owners);
  if (!a || !has(*a, "HASH")) {
    if (a) env.session.close(a->alias());
    return;
  }
  const int hash = a->table().fieldIndex("HASH");
  for (uint32_t r = 1; r <= a->recordCount() && a->table().read(r, rec); ++r) {
    if (Table::deleted(rec)) continue;
    const std::string stored = a->table().value(rec, hash).asText();
    if (expr::valText(stored.substr(0, 4)) <= 0) continue;
    const Sums s = sums[key_of(a->table(), rec)];
    const std::string now = frame::hash(s.count, s.x, s.y, s.tools, s.xrefs, s.yrefs);
    if (text::trim(now) != text::trim(stored)) a->table().replace(r, {{hash, Value::text(now)}});
  }
  env.session.close(a->alias());
}

// Punches that call a macro by name get their flag when some such punch lacks it.
void repair_macro_flags(Env& env) {
  if (!table::fileExists(path_of(env, "parts"))) return;
  WorkArea* p = open_exclusive(env, "punches");
  if (!p) return;
  if (has(*p, "MAC_NAME") && has(*p, "MACRO")) {
    bool stale = false;
    for (p->goTop(); !p->eof() && !stale; p->skip())
      stale = !text::trim(p->field("mac_name").asText()).empty() && !p->field("macro").asLogical();
    if (stale)
      for (p->goTop(); !p->eof(); p->skip())
        p->replace("macro", Value::logical(!text::trim(p->field("mac_name").asText()).empty()));
  }
  env.session.close(p->alias());
}

void repair_setup_levels(Env& env) {
  if (!table::fileExists(path_of(env, "setup"))) return;
  auto poll = reader(env, "poll");
  if (!poll) return;
  WorkArea* setup = open_exclusive(env, "setup");
  if (!setup) return;
  bool leveled = false;
  for (setup->goTop(); !setup->eof() && !leveled; setup->skip()) leveled = setup->field("uart_ver").asNumber() > 0;
  const auto text_of = [](Table& t, const std::string& rec, const char* f) {
    const int i = t.fieldIndex(f);
    return i < 0 ? std::string() : text::trim(t.value(rec, i).asText());
  };
  std::string rec;
  if (!leveled)
    for (uint32_t r = 1; r <= poll->recordCount() && poll->read(r, rec); ++r) {
      if (Table::deleted(rec)) continue;
      const double machine = poll->value(rec, poll->fieldIndex("MACHINE")).asNumber();
      const double level = poll->value(rec, poll->fieldIndex("UART_VER")).asNumber();
      const std::string model = text_of(*poll, rec, "MODEL"), version = text_of(*poll, rec, "VERSION");
      for (setup->goTop(); !setup->eof(); setup->skip())
        if (setup->field("machine").asNumber() == machine && text::trim(setup->field("model").asText()) == model &&
            text::trim(setup->field("version").asText()) == version)
          setup->replace("uart_ver", Value::number(level));
    }
  env.session.close(setup->alias());
}

}  // namespace

std::vector<std::string> structure_upgrades(Env& env) {
  std::vector<std::string> left;
  upgrade_poll(env, left);
  upgrade_machine(env, left);
  return left;
}

void recompute_edeleted(Env& env) {
  const std::string path = path_of(env, "std_win");
  const settings::BuildVersion version{env.p.mstdver, env.p.mcver, env.p.mvarver, env.p.mstddate};
  try {
    auto t = Table::open(path, {.withoutIndex = true});
    const int gone = t->fieldIndex("EDELETED"), condition = t->fieldIndex("EVERSION");
    if (gone < 0) return;
    std::string rec;
    for (uint32_t r = 1; r <= t->recordCount() && t->read(r, rec); ++r) {
      const std::string text = condition < 0 ? std::string() : text::trim(t->value(rec, condition).asText());
      const bool out = !settings::version_condition(text, version).value_or(true);
      if (t->value(rec, gone).asLogical() != out) t->replace(r, {{gone, Value::logical(out)}});
    }
  } catch (const XbaseError& e) {
    if (disk_full(e)) throw;
    frame::notifyerror(env.p, env.log(), "STD_WIN", " Version flags not written: " + std::string(e.what()),
                       "Error found when rebuilding indexes: ");
  }
}

void data_repairs(Env& env) {
  refresh_fingerprints(env, "parts", "punches", {"PART_NUM"});
  repair_macro_flags(env);
  refresh_fingerprints(env, "patterns", "operatio", {"PATTERN", "MACHINE"});
  repair_setup_levels(env);
}

void delete_report_copies(Env& env) {
  if (env.p.mqelsysname != "CORVANE") return;
  // A user's copy: the stem, the user number without leading zeros, ".frx"; its ".frt" goes too.
  static const std::regex copy("(downsum|scrapsum|schdetlst)[1-9][0-9]*\\.frx", std::regex::icase);
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (const auto& e : fs::directory_iterator(env.p.progdir, ec))
    if (std::regex_match(e.path().filename().string(), copy)) doomed.push_back(e.path());
  for (const fs::path& p : doomed) {
    fs::remove(p, ec);
    fs::remove(table::siblingPath(p.string(), "frt"), ec);
  }
}

}  // namespace vy::maintenance
