#include "platform/table/query.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "platform/text/text.h"

namespace vy::table {
namespace {

using text::upper;

[[noreturn]] void fail(int code, const std::string& item, const std::string& what) {
  throw XbaseError(code, item, what);
}

void appendKey(std::string& key, const Value& v);

struct Row {
  uint32_t recno;
  std::string rec;
};

// One table of the query with its current row.
struct Source {
  std::string alias;
  Table* table = nullptr;
  Join::Kind kind = Join::Inner;
  expr::Expression on;
  expr::Expression outerKey, innerKey;
  std::vector<Row> rows;  // joined sources are read once
  std::unordered_map<std::string, std::vector<size_t>> buckets;  // innerKey -> rows, when keyed
  const std::string* rec = nullptr;
  uint32_t recno = 0;
  bool nullRow = false;  // an outer or anti join found no partner
};

constexpr int kSlotsPerSource = 1 << 16;

// What the query's texts see: the sources' current rows and the bound values.
class QueryContext : public expr::Context {
 public:
  QueryContext(std::vector<Source>& sources, const Query& q, const Session& session)
      : sources_(sources), session_(session), settings_(session.settings()) {
    for (const auto& [name, v] : q.params) params_[upper(name)] = v;
  }

  int resolveField(std::string_view alias, std::string_view name) override {
    int found = -1;
    for (size_t i = 0; i < sources_.size(); ++i) {
      if (!alias.empty() && upper(std::string(alias)) != sources_[i].alias) continue;
      int f = sources_[i].table->fieldIndex(name);
      if (f < 0) continue;
      if (found >= 0) fail(err::kColumnNotFound, std::string(name), "Column " + std::string(name) + " is ambiguous");
      found = static_cast<int>(i) * kSlotsPerSource + f;
    }
    return found;
  }
  Value fieldValue(int slot) override {
    Source& s = sources_[static_cast<size_t>(slot / kSlotsPerSource)];
    int f = slot % kSlotsPerSource;
    if (s.nullRow) return Value::null(s.table->layout().fields[static_cast<size_t>(f)].def.type);
    return s.table->value(*s.rec, f);
  }
  std::optional<Value> variable(std::string_view name) override {
    auto it = params_.find(std::string(name));
    if (it == params_.end()) return session_.variable(name);
    return it->second;
  }
  bool deleted(std::string_view alias) override {
    const Source* s = sourceFor(alias);
    return s && !s->nullRow && Table::deleted(*s->rec);
  }
  double recno(std::string_view alias) override {
    const Source* s = sourceFor(alias);
    return s && !s->nullRow ? s->recno : 0;
  }
  bool exact() const override { return settings_.exact; }
  int centuryRollover() const override { return settings_.centuryRollover; }

  // The field a bare reference ("name" or "alias.name") stands for, if it is one.
  std::optional<FieldDef> bareField(const std::string& text) {
    std::string t = upper(text);
    size_t dot = t.find('.');
    std::string alias = dot == std::string::npos ? "" : t.substr(0, dot);
    std::string name = dot == std::string::npos ? t : t.substr(dot + 1);
    auto ident = [](const std::string& s) {
      return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
      });
    };
    if (!ident(name) || (dot != std::string::npos && !ident(alias))) return std::nullopt;
    int slot = resolveField(alias, name);
    if (slot < 0) return std::nullopt;
    const Source& s = sources_[static_cast<size_t>(slot / kSlotsPerSource)];
    FieldDef def = s.table->layout().fields[static_cast<size_t>(slot % kSlotsPerSource)].def;
    if (s.kind == Join::Left) def.nullable = true;
    return def;
  }

 private:
  const Source* sourceFor(std::string_view alias) const {
    if (alias.empty()) return &sources_.front();
    for (const Source& s : sources_)
      if (s.alias == upper(std::string(alias))) return &s;
    return nullptr;
  }
  std::vector<Source>& sources_;
  std::map<std::string, Value> params_;
  const Session& session_;
  const SessionSettings& settings_;
};

// A byte key of values: equal keys for equal values, for grouping, DISTINCT and keyed joins.
// Numbers of any kind meet, and text ignores trailing blanks, as fields of two widths hold it.
void appendKey(std::string& key, const Value& v) {
  key += v.isNumber() ? 'N' : v.isText() ? 'C' : v.type();
  key += v.isNull() ? '0' : '1';
  if (v.isNull()) return;
  auto raw = [&key](const auto& x) { key.append(reinterpret_cast<const char*>(&x), sizeof x); };
  if (v.isText()) {
    const std::string& t = v.asText();
    size_t n = t.find_last_not_of(' ') + 1;  // npos + 1 == 0 for blanks only
    raw(n);
    key.append(t, 0, n);
  } else if (v.isNumber()) {
    raw(v.asNumber() == 0 ? 0.0 : v.asNumber());
  } else if (v.type() == 'Y') {
    raw(v.asCurrency());
  } else if (v.type() == 'D') {
    raw(v.asDate().jd);
  } else if (v.type() == 'T') {
    raw(v.asDateTime().jd);
    raw(v.asDateTime().ms);
  } else if (v.type() == 'L') {
    key += v.asLogical() ? 'T' : 'F';
  }
}

std::string keyOf(const std::vector<Value>& values, const std::vector<size_t>& at) {
  std::string key;
  for (size_t i : at) appendKey(key, values[i]);
  return key;
}

// Nulls sort first; other values by the exact xBase comparison.
int compareValues(const Value& a, const Value& b) {
  if (a.isNull() || b.isNull()) return (b.isNull() ? 0 : -1) + (a.isNull() ? 0 : 1);
  return expr::compare(a, b, true);
}

struct CompiledColumn {
  Column given;
  expr::Expression e;
  std::optional<FieldDef> field;  // the column is a bare field reference
};

struct AggState {
  int64_t count = 0;
  double sum = 0;
  bool seen = false;
  Value best;
};

void accumulate(AggState& s, Aggregate agg, const Value& v) {
  if (agg == Aggregate::Count) {
    if (!v.isNull()) ++s.count;
    return;
  }
  if (v.isNull()) return;
  if (agg == Aggregate::Sum) {
    s.sum += v.asNumber();
  } else if (!s.seen || (agg == Aggregate::Min ? compareValues(v, s.best) < 0 : compareValues(v, s.best) > 0)) {
    s.best = v;
  }
  s.seen = true;
}

Value result(const AggState& s, Aggregate agg, char argType) {
  switch (agg) {
    case Aggregate::Count: return Value::number(static_cast<double>(s.count));
    case Aggregate::Sum:
      if (!s.seen) return Value::null('N');
      if (argType == 'Y') return Value::currency(std::llround(s.sum * 10000));
      return Value::number(s.sum);
    default: return s.seen ? s.best : Value::null(argType);
  }
}

// The decimals a number needs, up to 6.
int decimalsOf(double n) {
  for (int d = 0; d < 6; ++d) {
    double scaled = n * std::pow(10.0, d);
    if (std::fabs(scaled - std::round(scaled)) < 1e-7 * std::max(1.0, std::fabs(scaled))) return d;
  }
  return 6;
}

// The layout of a computed column, from the values it took.
FieldDef inferDef(const std::vector<std::vector<Value>>& rows, size_t c) {
  FieldDef def;
  char type = 'X';
  int width = 1, decimals = 0;
  for (const auto& row : rows) {
    const Value& v = row[c];
    if (v.isNull()) def.nullable = true;
    if (v.type() != 'X' && type == 'X') type = v.type();
    if (v.isNull()) continue;
    if (v.isText()) width = std::max(width, static_cast<int>(v.asText().size()));
    if (v.isNumber()) decimals = std::max(decimals, decimalsOf(v.asNumber()));
  }
  switch (type) {
    case 'X': def.type = 'C', def.width = 1, def.nullable = true; break;
    case 'C': def.type = width > 254 ? 'M' : 'C', def.width = width; break;
    case 'N': case 'F': case 'B': case 'I': def.type = 'N', def.width = 20, def.decimals = decimals; break;
    default: def.type = type;
  }
  return def;
}

FieldDef defFor(const CompiledColumn& c, const std::vector<std::vector<Value>>& rows, size_t i) {
  if (c.given.def) return *c.given.def;
  FieldDef def = inferDef(rows, i);
  switch (c.given.agg) {
    case Aggregate::Count: return {"", 'N', 10, 0};
    case Aggregate::Sum:
      if (c.field && c.field->type == 'Y') return {"", 'Y', 8, 4, true};
      def.type = 'N', def.width = 20;
      if (c.field) def.decimals = c.field->decimals;
      def.nullable = true;
      return def;
    case Aggregate::None:
    case Aggregate::Min:
    case Aggregate::Max:
      if (!c.field) return def;
      FieldDef f = *c.field;
      f.nullable = f.nullable || def.nullable || c.given.agg != Aggregate::None;
      return f;
  }
  return def;
}

// Names cut to ten characters and made distinct.
std::vector<std::string> resultNames(const std::vector<CompiledColumn>& cols) {
  std::vector<std::string> names;
  for (size_t i = 0; i < cols.size(); ++i) {
    const Column& c = cols[i].given;
    std::string name = upper(!c.name.empty() ? c.name : cols[i].field ? cols[i].field->name : "EXP_" + std::to_string(i + 1));
    name = name.substr(0, 10);
    for (int n = 1; std::find(names.begin(), names.end(), name) != names.end(); ++n) {
      std::string suffix = "_" + std::to_string(n);
      name = name.substr(0, std::min(name.size(), 10 - suffix.size())) + suffix;
    }
    names.push_back(name);
  }
  return names;
}

size_t columnIndex(const std::vector<std::string>& names, const std::string& name) {
  auto it = std::find(names.begin(), names.end(), upper(name));
  if (it == names.end()) fail(err::kColumnNotFound, name, "Column " + name + " is not in the result");
  return static_cast<size_t>(it - names.begin());
}

class Runner {
 public:
  Runner(Session& session, const Query& q) : session_(session), q_(q) {
    openSources();
    ctx_ = std::make_unique<QueryContext>(sources_, q, session);
    for (size_t i = 1; i < sources_.size(); ++i) {
      const Join& j = q.joins[i - 1];
      if (!j.on.empty()) sources_[i].on = expr::Expression::compile(j.on, *ctx_);
      if (!j.outerKey.empty() || !j.innerKey.empty()) keyJoin(i, j);
    }
    if (!q.where.empty()) where_ = expr::Expression::compile(q.where, *ctx_);
    compileColumns();
    names_ = resultNames(cols_);
    for (const std::string& g : q.groupBy) groupAt_.push_back(columnIndex(names_, g));
    grouped_ = !groupAt_.empty() ||
               std::any_of(cols_.begin(), cols_.end(), [](const auto& c) { return c.given.agg != Aggregate::None; });
  }

  QueryResult run() {
    Source& first = sources_.front();
    uint32_t count = first.table->recordCount();
    std::string rec;
    for (uint32_t r = 1; r <= count; ++r) {
      if (!first.table->read(r, rec)) break;
      if (hidden(rec)) continue;
      first.rec = &rec;
      first.recno = r;
      walk(1);
    }
    if (grouped_) finishGroups();
    if (q_.distinct) dedupe();
    sortRows();
    QueryResult out;
    for (size_t i = 0; i < cols_.size(); ++i) {
      out.fields.push_back(defFor(cols_[i], rows_, i));
      out.fields.back().name = names_[i];
    }
    out.rows = std::move(rows_);
    return out;
  }

 private:
  bool hidden(const std::string& rec) const { return session_.settings().deletedHidden && Table::deleted(rec); }

  void openSources() {
    auto add = [this](const std::string& alias, Join::Kind kind) {
      WorkArea* a = session_.find(alias);
      if (!a) fail(err::kNoTableInArea, alias, "Alias " + alias + " is not found");
      Source s;
      s.alias = upper(a->alias());
      s.table = &a->table();
      s.kind = kind;
      sources_.push_back(std::move(s));
    };
    add(q_.from, Join::Inner);
    for (const Join& j : q_.joins) add(j.alias, j.kind);
    for (size_t i = 1; i < sources_.size(); ++i) {
      Source& s = sources_[i];
      uint32_t count = s.table->recordCount();
      std::string rec;
      for (uint32_t r = 1; r <= count && s.table->read(r, rec); ++r)
        if (!hidden(rec)) s.rows.push_back({r, rec});
    }
  }

  // Buckets the rows of source i by its inner key; other sources read as nulls meanwhile.
  void keyJoin(size_t i, const Join& j) {
    Source& s = sources_[i];
    s.outerKey = expr::Expression::compile(j.outerKey, *ctx_);
    s.innerKey = expr::Expression::compile(j.innerKey, *ctx_);
    for (Source& other : sources_) other.nullRow = &other != &s;
    for (size_t r = 0; r < s.rows.size(); ++r) {
      s.rec = &s.rows[r].rec;
      s.recno = s.rows[r].recno;
      Value v = s.innerKey.evaluate(*ctx_);
      if (v.isNull()) continue;
      std::string key;
      appendKey(key, v);
      s.buckets[key].push_back(r);
    }
    for (Source& other : sources_) other.nullRow = false;
  }

  // The rows of source s that may join the current earlier rows.
  const std::vector<size_t>* candidates(Source& s) {
    if (s.outerKey.empty()) return nullptr;
    static const std::vector<size_t> kNone;
    Value v = s.outerKey.evaluate(*ctx_);
    if (v.isNull()) return &kNone;
    std::string key;
    appendKey(key, v);
    auto it = s.buckets.find(key);
    return it == s.buckets.end() ? &kNone : &it->second;
  }

  void compileColumns() {
    std::vector<Column> asked = q_.columns;
    if (asked.empty())
      for (const Source& s : sources_)
        if (s.kind == Join::Inner || s.kind == Join::Left)
          for (const FieldDef& f : s.table->fields()) asked.push_back(col(s.alias + "." + f.name, f.name));
    for (Column& c : asked) {
      CompiledColumn cc{c, {}, {}};
      if (!c.expr.empty()) {
        cc.e = expr::Expression::compile(c.expr, *ctx_);
        cc.field = ctx_->bareField(c.expr);
      } else if (c.agg != Aggregate::Count) {
        fail(err::kInvalidArgument, c.name, "Column " + c.name + " has no expression");
      }
      cols_.push_back(std::move(cc));
    }
  }

  bool passes(const expr::Expression& e) {
    if (e.empty()) return true;
    Value v = e.evaluate(*ctx_);
    return !v.isNull() && v.asLogical();
  }

  // Joins source `level` and the ones after it to the rows already chosen.
  void walk(size_t level) {
    if (level == sources_.size()) {
      if (passes(where_)) take();
      return;
    }
    Source& s = sources_[level];
    bool matched = false;
    s.nullRow = false;
    const std::vector<size_t>* only = candidates(s);
    size_t n = only ? only->size() : s.rows.size();
    for (size_t k = 0; k < n; ++k) {
      const Row& row = s.rows[only ? (*only)[k] : k];
      s.rec = &row.rec;
      s.recno = row.recno;
      if (!passes(s.on)) continue;
      matched = true;
      if (s.kind == Join::NotExists) break;
      walk(level + 1);
      if (s.kind == Join::Exists) break;
    }
    if (!matched && (s.kind == Join::Left || s.kind == Join::NotExists)) {
      s.nullRow = true;
      walk(level + 1);
      s.nullRow = false;
    }
  }

  void take() {
    std::vector<Value> values(cols_.size());
    for (size_t i = 0; i < cols_.size(); ++i)
      values[i] = cols_[i].e.empty() ? Value::logical(true) : cols_[i].e.evaluate(*ctx_);
    if (!grouped_) {
      rows_.push_back(std::move(values));
      return;
    }
    std::string key = keyOf(values, groupAt_);
    auto [it, fresh] = groupIndex_.try_emplace(key, groups_.size());
    if (fresh) groups_.push_back({values, std::vector<AggState>(cols_.size())});
    Group& g = groups_[it->second];
    for (size_t i = 0; i < cols_.size(); ++i)
      if (cols_[i].given.agg != Aggregate::None) accumulate(g.state[i], cols_[i].given.agg, values[i]);
  }

  void finishGroups() {
    if (groups_.empty() && groupAt_.empty()) groups_.push_back({std::vector<Value>(cols_.size()), std::vector<AggState>(cols_.size())});
    for (Group& g : groups_) {
      for (size_t i = 0; i < cols_.size(); ++i) {
        Aggregate agg = cols_[i].given.agg;
        char argType = cols_[i].field ? cols_[i].field->type : g.first[i].type();
        if (agg != Aggregate::None) g.first[i] = result(g.state[i], agg, argType);
      }
      rows_.push_back(std::move(g.first));
    }
  }

  void dedupe() {
    std::vector<size_t> all(cols_.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    std::unordered_map<std::string, bool> seen;
    std::vector<std::vector<Value>> kept;
    for (auto& row : rows_)
      if (seen.try_emplace(keyOf(row, all), true).second) kept.push_back(std::move(row));
    rows_ = std::move(kept);
  }

  void sortRows() {
    if (q_.orderBy.empty()) return;
    std::vector<std::pair<size_t, bool>> keys;
    for (const OrderKey& k : q_.orderBy) keys.push_back({columnIndex(names_, k.column), k.descending});
    std::stable_sort(rows_.begin(), rows_.end(), [&keys](const auto& a, const auto& b) {
      for (auto [i, desc] : keys) {
        int c = compareValues(a[i], b[i]);
        if (c != 0) return desc ? c > 0 : c < 0;
      }
      return false;
    });
  }

  struct Group {
    std::vector<Value> first;
    std::vector<AggState> state;
  };

  Session& session_;
  const Query& q_;
  std::vector<Source> sources_;
  std::unique_ptr<QueryContext> ctx_;
  expr::Expression where_;
  std::vector<CompiledColumn> cols_;
  std::vector<std::string> names_;
  std::vector<size_t> groupAt_;
  bool grouped_ = false;
  std::vector<Group> groups_;
  std::unordered_map<std::string, size_t> groupIndex_;
  std::vector<std::vector<Value>> rows_;
};

void fill(Table& t, const QueryResult& r) {
  std::vector<int> at;
  for (const FieldDef& f : r.fields) at.push_back(t.fieldIndex(f.name));
  std::vector<std::pair<int, Value>> values(at.size());
  for (const auto& row : r.rows) {
    for (size_t i = 0; i < at.size(); ++i) values[i] = {at[i], row[i]};
    t.append(values);
  }
}

}  // namespace

QueryResult select(Session& session, const Query& query) { return Runner(session, query).run(); }

WorkArea& selectIntoCursor(Session& session, const Query& query, const std::string& alias) {
  QueryResult r = select(session, query);
  if (WorkArea* old = session.find(alias)) {
    if (!old->isCursor()) fail(err::kAliasInUse, alias, "Alias name " + alias + " is already in use");
    session.close(alias);
  }
  WorkArea& area = session.createCursor(alias, r.fields);
  fill(area.table(), r);
  area.goTop();
  return area;
}

WorkArea& selectIntoTable(Session& session, const Query& query, const std::string& path) {
  std::vector<std::string> sources{query.from};
  for (const Join& j : query.joins) sources.push_back(j.alias);
  for (const std::string& alias : sources)
    if (WorkArea* a = session.find(alias); a && a->table().path() == resolvePath(path))
      fail(err::kFileInUse, path, "File " + path + " is in use");  // never over a source's rows
  QueryResult r = select(session, query);
  session.close(fileStem(path));
  Table::create(path, r.fields, {}, true);
  WorkArea& area = session.use(path);
  fill(area.table(), r);
  area.goTop();
  return area;
}

uint32_t insertSelect(Session& session, WorkArea& target, const Query& query) {
  QueryResult r = select(session, query);
  std::vector<std::pair<std::string, size_t>> pairs;
  for (size_t i = 0; i < r.fields.size(); ++i)
    if (target.table().fieldIndex(r.fields[i].name) >= 0) pairs.push_back({r.fields[i].name, i});
  std::vector<std::pair<std::string, Value>> values;
  for (const auto& row : r.rows) {
    values.clear();
    for (const auto& [name, i] : pairs) values.push_back({name, row[i]});
    target.append(values);
  }
  return static_cast<uint32_t>(r.rows.size());
}

}  // namespace vy::table
