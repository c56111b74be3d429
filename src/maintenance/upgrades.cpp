#include "maintenance/upgrades.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <regex>

#include "frame/folder.h"
#include "frame/ids.h"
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

// A table of the data folder in the caller's session, exclusively, with the fields it lacks
// added first; nullptr when it is missing or cannot be had. `added` tells what was missing.
WorkArea* open_with(Env& env, const std::string& name, const std::vector<FieldDef>& wanted,
                    std::vector<std::string>* added = nullptr) {
  const std::string path = path_of(env, name);
  if (!table::fileExists(path)) return nullptr;
  if (WorkArea* a = env.session.find(name)) env.session.close(a->alias());
  try {
    auto t = Table::open(path, {.exclusive = true, .withoutIndex = true});
    std::vector<FieldDef> fields = t->fields();
    for (const FieldDef& f : wanted)
      if (t->fieldIndex(f.name) < 0) {
        fields.push_back(f);
        if (added) added->push_back(f.name);
      }
    if (fields.size() != t->fields().size()) t = settings::restructure(std::move(t), path, fields);
    if (!t) return nullptr;
    t.reset();
    return &env.session.use(path, {.alias = text::upper(name), .exclusive = true, .withoutIndex = true});
  } catch (const XbaseError& e) {
    frame::notifyerror(env.p, env.log(), text::upper(name), " Not upgraded: " + std::string(e.what()),
                       "Error found when rebuilding indexes: ");
    return nullptr;
  }
}

bool has(WorkArea& a, const char* field) { return a.table().fieldIndex(field) >= 0; }

// A new id from `uniqueidno` for every row, under a tag on the id.
void number_rows(Env& env, WorkArea& a, const std::string& type) {
  a.table().createTag("MACHID", "machid");
  for (uint32_t r = 1; r <= a.recordCount(); ++r) {
    a.go(r);
    env.session.select(a.alias());
    frame::uniqueidno(env.p, env.session, type);
  }
}

void delete_backups(Env& env, const std::string& name, bool tbk) {
  for (const char* ext : {"bak", "tbk"})
    if (tbk || std::string(ext) == "bak") ::unlink(frame::resolve(env.p.datadir, name + "." + ext).c_str());
}

void upgrade_poll(Env& env) {
  std::vector<std::string> added;
  WorkArea* poll = open_with(env, "poll", {kMachid}, &added);
  if (!poll) return;
  if (!added.empty()) number_rows(env, *poll, "poll");
  std::map<long, double> ids;
  for (poll->goTop(); !poll->eof(); poll->skip())
    ids.emplace(std::lround(poll->field("machine").asNumber()), poll->field("machid").asNumber());
  std::vector<std::string> shift_added;
  if (table::fileExists(path_of(env, "shfttime"))) {
    if (WorkArea* shifts = open_with(env, "shfttime", {kMachid}, &shift_added); shifts && has(*shifts, "MACHINE")) {
      if (!shift_added.empty())
        for (shifts->goTop(); !shifts->eof(); shifts->skip()) {
          const auto it = ids.find(std::lround(shifts->field("machine").asNumber()));
          shifts->replace("machid", Value::number(it == ids.end() ? 0 : it->second));
        }
      env.session.close(shifts->alias());
      if (!shift_added.empty()) delete_backups(env, "shfttime", false);
    }
  }
  env.session.close(poll->alias());
  delete_backups(env, "poll", false);
}

void upgrade_machine(Env& env) {
  WorkArea* probe = open_with(env, "machine", {});
  if (!probe) return;
  const bool old_rate = has(*probe, "MINUTES_FT");
  env.session.close(probe->alias());
  std::vector<FieldDef> wanted{kMachid};
  if (old_rate) wanted.push_back({"FT_MINUTES", 'N', 4});
  std::vector<std::string> added;
  WorkArea* machine = open_with(env, "machine", wanted, &added);
  if (!machine) return;
  if (old_rate)
    for (machine->goTop(); !machine->eof(); machine->skip()) {
      const double minutes = machine->field("minutes_ft").asNumber();
      machine->replace("ft_minutes", Value::number(minutes > 0 ? 1 / minutes : 0));
    }
  if (std::find(added.begin(), added.end(), "MACHID") != added.end()) number_rows(env, *machine, "machine");
  std::map<std::string, double> ids;
  if (has(*machine, "PCODE"))
    for (machine->goTop(); !machine->eof(); machine->skip())
      ids.emplace(expr::strText(machine->field("machine").asNumber(), 3, 0) + text::trim(machine->field("pcode").asText()),
                  machine->field("machid").asNumber());
  if (table::fileExists(path_of(env, "pcdelnth"))) {
    WorkArea* probe_lengths = open_with(env, "pcdelnth", {});
    const bool wants = probe_lengths && has(*probe_lengths, "PCODE") && has(*probe_lengths, "MACHINE") &&
                       !has(*probe_lengths, "MACHID");
    if (probe_lengths) env.session.close(probe_lengths->alias());
    if (wants)
      if (WorkArea* lengths = open_with(env, "pcdelnth", {kMachid})) {
        for (lengths->goTop(); !lengths->eof(); lengths->skip()) {
          const auto it = ids.find(expr::strText(lengths->field("machine").asNumber(), 3, 0) +
                                   text::trim(lengths->field("pcode").asText()));
          lengths->replace("machid", Value::number(it == ids.end() ? 0 : it->second));
        }
        env.session.close(lengths->alias());
        delete_backups(env, "pcdelnth", true);
      }
  }
  env.session.close(machine->alias());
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
  WorkArea* a = open_with(env, owners, {});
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
  WorkArea* p = open_with(env, "punches", {});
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
  WorkArea* setup = open_with(env, "setup", {});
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

void structure_upgrades(Env& env) {
  upgrade_poll(env);
  upgrade_machine(env);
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
