#include "settings/datadict.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/expr/error.h"
#include "platform/table/files.h"
#include "platform/text/text.h"
#include "settings/fieldconv.h"

namespace vy::settings {
namespace {

using table::FieldDef;
using table::Table;

constexpr uint8_t kProgramCodePage = 0x03;  // Windows-1252, the suite's code page
constexpr int kNameLength = 10;             // field names of free tables

using text::lower;
using text::upper;

size_t lastSeparator(const std::string& s) { return s.find_last_of("\\/"); }

// The name with its extension (if any) replaced by ".dbf"; the file part upper-cased, the
// folder kept as given since folders on this system are case-sensitive.
std::string withDbf(const std::string& name) {
  size_t sep = lastSeparator(name);
  std::string folder = sep == std::string::npos ? "" : name.substr(0, sep + 1);
  std::string file = sep == std::string::npos ? name : name.substr(sep + 1);
  file = upper(file.substr(0, file.find('.')));
  std::replace(folder.begin(), folder.end(), '\\', '/');
  return folder + file + ".DBF";
}

// "STD_WIN:USERFLDS": with two colons the second separates; with one, only a colon after
// the second character does (a drive letter's does not).
std::pair<std::string, std::string> splitDictionary(const std::string& arg) {
  size_t first = arg.find(':');
  if (first == std::string::npos) return {arg, ""};
  size_t second = arg.find(':', first + 1);
  size_t at = second != std::string::npos ? second : (first >= 2 ? first : std::string::npos);
  if (at == std::string::npos) return {arg, ""};
  return {arg.substr(0, at), arg.substr(at + 1)};
}

struct Row {
  std::string dbf, entry, field;
  char type = 'C';
  int len = 0, dec = 0;
  std::string tag, key, filter;
  bool applied = true;
};

std::string textOf(Table& t, const std::string& rec, const char* name) {
  int i = t.fieldIndex(name);
  return i < 0 ? "" : text::trim(t.value(rec, i).asText(), " \t");
}

int numberOf(Table& t, const std::string& rec, const char* name) {
  int i = t.fieldIndex(name);
  return i < 0 ? 0 : static_cast<int>(t.value(rec, i).asNumber());
}

// Every row without a deletion mark, in the table's order; `applied` from edeleted when
// the table has it, else from a non-blank table name.
std::vector<Row> readRows(Table& t) {
  std::vector<Row> rows;
  int edeleted = t.fieldIndex("EDELETED");
  std::string rec;
  for (uint32_t r = 1, n = t.recordCount(); r <= n && t.read(r, rec); ++r) {
    if (Table::deleted(rec)) continue;
    Row row;
    row.dbf = upper(textOf(t, rec, "DBF_NAME"));
    row.entry = upper(textOf(t, rec, "ENTRY_TYPE"));
    row.field = upper(textOf(t, rec, "FIELD_NAME")).substr(0, kNameLength);
    std::string type = upper(textOf(t, rec, "FIELD_TYPE"));
    row.type = type.empty() ? 'C' : type[0];
    row.len = numberOf(t, rec, "FIELD_LEN");
    row.dec = numberOf(t, rec, "FIELD_DEC");
    row.tag = textOf(t, rec, "TAG_NAME");
    row.key = textOf(t, rec, "TAG_KEY");
    row.filter = textOf(t, rec, "TAG_FILTER");
    row.applied = edeleted >= 0 ? !t.value(rec, edeleted).asLogical() : !row.dbf.empty();
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<Row> readDictionary(const std::string& path, bool isStdWin) {
  // The dictionary's own index is stale once it is edited; drop it when it may be written.
  std::string cdx = table::siblingPath(path, "cdx");
  std::unique_ptr<Table> t;
  if (isStdWin && table::fileExists(cdx) && ::access(cdx.c_str(), W_OK) == 0 && (t = exclOpen(path))) t->deleteIndexFile();
  if (!t) t = Table::open(path, {.readOnly = true, .withoutIndex = true});
  return readRows(*t);
}

void applyUserFields(const std::string& path, std::vector<Row>& rows) {
  if (path.empty() || !table::fileExists(table::resolvePath(path))) return;
  auto t = Table::open(path, {.readOnly = true, .withoutIndex = true});
  for (Row& user : readRows(*t)) {
    if (user.entry != "FIELD") continue;
    auto same = std::find_if(rows.begin(), rows.end(), [&](const Row& r) {
      return r.entry == "FIELD" && r.dbf == user.dbf && r.field == user.field;
    });
    if (same != rows.end()) {
      // The plant's own field: made even where the dictionary leaves it out of this build.
      same->type = user.type;
      same->len = user.len;
      same->dec = user.dec;
      same->applied = true;
    } else {
      user.applied = true;
      rows.push_back(user);
    }
  }
}

std::vector<FieldDef> structureOf(const std::vector<Row>& rows, const std::string& name) {
  std::vector<FieldDef> defs;
  for (const Row& r : rows)
    if (r.applied && r.entry == "FIELD" && r.dbf == name)
      defs.push_back({.name = r.field, .type = r.type, .width = r.len, .decimals = r.dec});
  // Through the layout so that fixed widths compare as the file holds them.
  std::vector<FieldDef> out;
  if (defs.empty()) return out;
  for (const table::Field& f : table::newLayout(defs, table::TableFormat::VisualFoxPro, kProgramCodePage).fields)
    if (!f.system) out.push_back(f.def);
  return out;
}

std::string folderOf(const std::string& dictPath, const std::string& dataDir) {
  size_t sep = lastSeparator(dictPath);
  if (sep != std::string::npos) return dictPath.substr(0, sep);
  return dataDir.empty() ? "." : dataDir;
}

std::string workPath(const std::string& path) {
  std::filesystem::path p(path);
  return (p.parent_path() / ("~cv" + lower(p.stem().string()) + ".dbf")).string();
}

void carryRows(Table& old, Table& neu, const std::string& tableName, const MakeEnv& env,
               const RowFinish& finish = {}) {
  struct Pair {
    int from, to;
    bool userMemo;
  };
  std::vector<Pair> pairs;
  const auto& oldFields = old.layout().fields;
  const auto& newFields = neu.layout().fields;
  for (size_t j = 0; j < newFields.size(); ++j) {
    if (newFields[j].system) continue;
    int i = old.fieldIndex(newFields[j].def.name);
    if (i >= 0 && !oldFields[i].system)
      pairs.push_back({i, static_cast<int>(j), isMemoUserField(tableName, newFields[j].def.name)});
  }
  std::string rec;
  uint32_t carried = 0;
  for (uint32_t r = 1, n = old.recordCount(); r <= n && old.read(r, rec); ++r) {
    if (Table::deleted(rec)) continue;
    std::vector<std::pair<int, Value>> values;
    for (const Pair& p : pairs)
      if (auto v = carryValue(old.value(rec, p.from), oldFields[p.from].def, newFields[p.to].def, p.userMemo))
        values.emplace_back(p.to, std::move(*v));
    if (finish) finish(old, rec, neu, values);
    neu.append(values);
    if (env.onRowCarried) env.onRowCarried(++carried);
  }
}

// The dictionary's tags of a table.
std::vector<table::TagDef> tagsOf(const std::vector<Row>& rows, const std::string& name) {
  std::vector<table::TagDef> tags;
  for (const Row& r : rows)
    if (r.applied && r.entry == "INDEX" && r.dbf == name) tags.push_back({.name = r.tag, .keyExpr = r.key, .forExpr = r.filter});
  return tags;
}

void closeInCaller(table::Session* session, const std::string& name) {
  if (!session) return;
  std::vector<std::string> aliases;
  for (table::WorkArea* a : session->areas())
    if (upper(table::fileStem(a->table().path())) == name) aliases.push_back(a->alias());
  for (const std::string& a : aliases) session->close(a);
}

// A table is made whole or not at all: its rows and its new index are written beside it and
// switched in together, or, when its structure stands, its new index alone. A kill leaves each
// table with its old files or its new ones.
void makeTable(const std::vector<Row>& rows, const std::string& name, const std::string& folder,
               bool showProgress, const MakeEnv& env) {
  if (env.leave.count(name)) return;
  closeInCaller(env.callerSession, name);
  std::vector<FieldDef> fields = structureOf(rows, name);
  if (fields.empty()) return;
  std::string path = table::resolvePath(folder + "/" + lower(name) + ".dbf");
  recoverConversion(path);
  const std::vector<table::TagDef> tags = tagsOf(rows, name);
  if (!table::fileExists(path)) {
    if (showProgress) env.progress->step(name);
    replaceTable(path, fields, [](Table&) {}, tags, env.onCommitted);
    return;
  }
  if (showProgress) env.progress->step(std::filesystem::path(path).filename().string());
  std::unique_ptr<Table> t = exclOpen(path);
  if (!t) {
    if (env.onPassedOver) env.onPassedOver(name);
    return;
  }
  if (t->codePage() != kProgramCodePage) t->setCodePage(kProgramCodePage);
  if (t->fields() != fields)
    replaceTable(path, fields, [&](Table& neu) { carryRows(*t, neu, name, env); }, tags, env.onCommitted);
  else
    t->replaceIndex(tags);
}

}  // namespace

std::unique_ptr<Table> exclOpen(const std::string& given) {
  try {
    return Table::open(table::resolvePath(given), {.exclusive = true, .withoutIndex = true, .ignoreIndex = true});
  } catch (const XbaseError&) {
    return nullptr;
  }
}

void replaceTable(const std::string& given, const std::vector<FieldDef>& fields,
                  const std::function<void(Table&)>& fill, const std::vector<table::TagDef>& wanted,
                  const std::function<void()>& onCommitted, bool onlyFitting) {
  const std::string path = table::resolvePath(given);
  const std::string work = workPath(path);
  recoverConversion(path);
  bool newMemo = false;
  std::vector<table::TagDef> tags = wanted;
  const std::string memo = table::siblingPath(path, "fpt"), cdx = table::siblingPath(path, "cdx");
  try {
    Table::create(work, fields, {.codePage = kProgramCodePage}, true);
    {
      auto neu = Table::open(work, {.exclusive = true});
      newMemo = neu->layout().hasMemoFile();
      fill(*neu);
      if (onlyFitting) std::erase_if(tags, [&](const table::TagDef& t) { return !neu->canIndex(t.keyExpr, t.forExpr); });
      neu->replaceIndex(tags);
      neu->sync();
    }
    std::vector<std::pair<std::string, std::string>> moves;
    if (newMemo) moves.emplace_back(table::siblingPath(work, "fpt"), memo);
    if (!tags.empty()) moves.emplace_back(table::siblingPath(work, "cdx"), cdx);
    moves.emplace_back(work, path);
    table::switchFiles(path, moves);
  } catch (...) {
    // The copy goes now, so a full disk gets back what it took; a switch already marked is
    // finished instead, and one that cannot be is left to the next open.
    try {
      recoverConversion(path);
    } catch (const XbaseError&) {
    }
    throw;
  }
  if (onCommitted) onCommitted();
  // Files of the old table the new one has no use for: its header names neither.
  if (!newMemo) ::unlink(memo.c_str());
  if (tags.empty()) ::unlink(cdx.c_str());
}

bool restructure(std::unique_ptr<Table> old, const std::string& path, const std::vector<FieldDef>& fields,
                 const std::vector<table::TagDef>& tags, const RowFinish& finish) {
  if (!old) return false;
  const std::string name = text::upper(table::fileStem(path));
  replaceTable(path, fields, [&](Table& neu) { carryRows(*old, neu, name, {}, finish); }, tags, {}, true);
  return true;
}

void recoverConversion(const std::string& given) {
  const std::string path = table::resolvePath(given);
  table::finishSwitch(path);
  // What is left of a copy cut short is referred to by nothing. A switch of the copy's own
  // index that the cut left marked is finished before the copy goes; left, the first open of
  // the next copy would finish it and mark that copy as indexed without an index.
  const std::string work = workPath(path);
  table::finishSwitch(work);
  for (const std::string& f : {table::siblingPath(work, "fpt"), table::siblingPath(work, "cdx"), work,
                               table::siblingPath(work, "cdx") + ".new", table::siblingPath(path, "cdx") + ".new"})
    ::unlink(f.c_str());
}

void makeDbfs(const std::string& dictionary, const std::string& tableArg, const std::string& additional,
              const MakeEnv& env) {
  auto [dictName, userName] = splitDictionary(dictionary);
  std::string dictPath = withDbf(dictName);
  std::string folder = folderOf(dictPath, env.dataDir);
  auto inFolder = [&](const std::string& p) { return lastSeparator(p) == std::string::npos ? folder + "/" + p : p; };
  std::string stem = upper(table::fileStem(dictPath));
  std::vector<Row> rows = readDictionary(table::resolvePath(inFolder(dictPath)), stem == "STD_WIN");
  if (!userName.empty()) applyUserFields(inFolder(withDbf(userName)), rows);
  if (!additional.empty()) {
    std::string extra = inFolder(additional.find('.') == std::string::npos ? additional + ".dbf" : additional);
    if (table::fileExists(table::resolvePath(extra))) {
      auto t = Table::open(extra, {.readOnly = true, .withoutIndex = true});
      for (Row& r : readRows(*t)) rows.push_back(std::move(r));
    }
  }

  std::vector<std::string> list;
  std::string one = tableArg.empty() ? "" : upper(tableArg.substr(0, tableArg.find('.')));
  for (const Row& r : rows)
    if (r.applied && r.entry == "TABLE" && (one.empty() || r.dbf == one)) list.push_back(r.dbf);
  if (!one.empty() && !list.empty()) list.resize(1);
  std::sort(list.begin(), list.end());

  bool showProgress = list.size() > 1 && env.progress;
  if (showProgress) env.progress->begin(static_cast<int>(list.size()));
  struct EndProgress {
    bool on;
    MakeProgress* p;
    ~EndProgress() {
      if (on) p->end();
    }
  } endProgress{showProgress, env.progress};
  for (const std::string& name : list) makeTable(rows, name, folder, showProgress, env);
}

void datadict(const std::vector<std::string>& given, const MakeEnv& env) {
  if (given.size() < 2 || given.size() > 6) return;
  std::vector<std::string> args;
  for (const std::string& a : given) args.push_back(text::trim(a, " \t"));
  args.resize(6);
  if (upper(args[0]) != "MAKE") return;
  if (!args[4].empty())
    throw XbaseError(1, args[4], "Database " + args[4] + " is not supported: the suite's tables are free tables");
  makeDbfs(args[1], args[2], args[5], env);
}

void writeStdOld(const std::string& dataDir) {
  const std::string dir = dataDir.empty() || dataDir.back() == '/' ? dataDir : dataDir + "/";
  auto in = table::Table::open(dir + "std_win.dbf", {.readOnly = true, .withoutIndex = true});
  auto out = table::Table::open(dir + "std_old.dbf", {.exclusive = true});
  out->zap();
  const int edeleted = in->fieldIndex("EDELETED");
  std::string rec;
  for (uint32_t r = 1; r <= in->recordCount() && in->read(r, rec); ++r) {
    if (table::Table::deleted(rec) || (edeleted >= 0 && in->value(rec, edeleted).asLogical())) continue;
    std::vector<std::pair<int, Value>> row;
    for (const table::FieldDef& f : out->fields())
      if (const int from = in->fieldIndex(f.name); from >= 0) row.emplace_back(out->fieldIndex(f.name), in->value(rec, from));
    out->append(row);
  }
}

}  // namespace vy::settings
