/*
 * Runs a query over open work areas with nested loops and delivers the rows in memory, into a
 * cursor, into a new table or into an existing work area. Runner's constructor compiles the
 * conditions and places each term where it can first be tested; run loads the joined sources,
 * scans the first one and goes through the others in walk, and take evaluates the columns of each
 * complete row. Expressions read fields through QueryContext, which uses the current rec, recno
 * and nullRow of each Source, so these must be set before anything is evaluated. Grouping results,
 * DISTINCT and ordering follow once the scan is over.
 */
#include "platform/table/query.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <set>
#include <unordered_map>

#include "platform/text/text.h"

namespace vy::table {
namespace {

using text::upper;

[[noreturn]] void fail(int code, const std::string& item, const std::string& what) {
  throw XbaseError(code, item, what);
}

void appendKey(std::string& key, const Value& v);

// One table of the query with its current row.
struct Source {
  std::string alias;
  Table* table = nullptr;
  Join::Kind kind = Join::Inner;
  std::vector<expr::Expression> on;     // checked for each candidate row
  std::vector<expr::Expression> load;   // over this table alone: rows failing them are never read in
  std::vector<expr::Expression> bound;  // WHERE terms whose tables are all bound once this one is
  expr::Expression outerKey, innerKey;  // an equality: the candidates share the outer row's key
  bool exactKey = false;                // the key compares text exactly (==, or SET EXACT ON)
  bool givenKey = false;                // the query gave it (outerKey, innerKey)
  // A joined source's rows, read once: record after record, with their numbers.
  std::string data;
  // Parallel to data: entry k is the record number of row(k).
  std::vector<uint32_t> recnos;
  // The values are positions in recnos, not record numbers.
  std::unordered_map<std::string, std::vector<uint32_t>> buckets;  // innerKey -> row indexes
  char bucketKind = 0;  // the kind of every inner key; 0 while the source is not keyed
  // Only a view: into the scan's buffer while a source is read, into data while a joined row is
  // walked. It must be set again before use once that buffer changes.
  std::string_view rec;
  uint32_t recno = 0;
  bool nullRow = false;  // an outer or anti join found no partner
  size_t rows() const { return recnos.size(); }
  std::string_view row(size_t k) const {
    const size_t len = table->layout().header.recordLength;
    return std::string_view(data).substr(k * len, len);
  }
};

// A slot is source index * 65536 + field index, so field 3 of source 2 is 131075. Division and
// remainder take it apart again, which ties compiled expressions to the order of the sources.
constexpr int kSlotsPerSource = 1 << 16;

// What the query's texts see: the sources' current rows and the bound values.
class QueryContext : public expr::Context {
 public:
  QueryContext(std::vector<Source>& sources, const Query& q, const Session& session)
      : sources_(sources), session_(session), settings_(session.settings()) {
    // Stored in upper case; variable looks names up exactly as they are passed to it.
    for (const auto& [name, v] : q.params) params_[upper(name)] = v;
  }

  int resolveField(std::string_view alias, std::string_view name) override {
    int found = -1;
    for (size_t i = 0; i < sources_.size(); ++i) {
      if (!alias.empty() && upper(std::string(alias)) != sources_[i].alias) continue;
      int f = sources_[i].table->fieldIndex(name);
      if (f < 0) continue;
      // A second match is an error rather than a silent choice of the first: a bare ID present in
      // two sources needs an alias.
      if (found >= 0) fail(err::kColumnNotFound, std::string(name), "Column " + std::string(name) + " is ambiguous");
      found = static_cast<int>(i) * kSlotsPerSource + f;
    }
    // Set only while compile runs; this is how planTerms learns which sources a term depends on.
    if (found >= 0 && seen_) seen_->insert(static_cast<size_t>(found / kSlotsPerSource));
    return found;
  }
  Value fieldValue(int slot) override {
    Source& s = sources_[static_cast<size_t>(slot / kSlotsPerSource)];
    int f = slot % kSlotsPerSource;
    // The null carries the field's type, so a column made only of such rows still gets a proper
    // layout.
    if (s.nullRow) return Value::null(s.table->layout().fields[static_cast<size_t>(f)].def.type);
    return s.table->value(s.rec, f);
  }

  // Compiles a text, noting the sources its fields come from.
  expr::Expression compile(const std::string& text, std::set<size_t>& sources) {
    seen_ = &sources;
    // Clears seen_ even when compilation throws; otherwise a later resolveField would insert into
    // a set that no longer exists.
    struct Reset {
      std::set<size_t>*& seen;
      ~Reset() { seen = nullptr; }
    } reset{seen_};
    return expr::Expression::compile(text, *this);
  }
  std::optional<Value> variable(std::string_view name) override {
    auto it = params_.find(std::string(name));
    // A query parameter hides a session variable of the same name.
    if (it == params_.end()) return session_.variable(name);
    return it->second;
  }
  bool deleted(std::string_view alias) override {
    const Source* s = sourceFor(alias);
    return s && !s->nullRow && Table::deleted(s->rec);
  }
  double recno(std::string_view alias) override {
    const Source* s = sourceFor(alias);
    // An unmatched row has record number 0 and, in deleted, counts as not deleted.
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
    // "cust.name" passes, "name+1" and "UPPER(name)" do not; those columns get a layout inferred
    // from their values.
    if (!ident(name) || (dot != std::string::npos && !ident(alias))) return std::nullopt;
    int slot = resolveField(alias, name);
    if (slot < 0) return std::nullopt;
    const Source& s = sources_[static_cast<size_t>(slot / kSlotsPerSource)];
    FieldDef def = s.table->layout().fields[static_cast<size_t>(slot % kSlotsPerSource)].def;
    // Rows without a partner put nulls here, even if the table's own field refuses them.
    if (s.kind == Join::Left) def.nullable = true;
    return def;
  }

 private:
  const Source* sourceFor(std::string_view alias) const {
    // Without an alias, record functions refer to the first source of the query.
    if (alias.empty()) return &sources_.front();
    for (const Source& s : sources_)
      if (s.alias == upper(std::string(alias))) return &s;
    return nullptr;
  }
  std::vector<Source>& sources_;
  std::set<size_t>* seen_ = nullptr;
  std::map<std::string, Value> params_;
  const Session& session_;
  const SessionSettings& settings_;
};

// A byte key of values: equal keys for equal values, for grouping, DISTINCT and keyed joins.
// Numbers of any kind meet, and text ignores trailing blanks, as fields of two widths hold it.
void appendKey(std::string& key, const Value& v) {
  // The leading letter keeps kinds apart, while one letter for all numbers lets an integer 5 meet
  // a numeric 5.00.
  key += v.isNumber() ? 'N' : v.isText() ? 'C' : v.type();
  key += v.isNull() ? '0' : '1';
  // Nulls of one kind share a key, so grouping and DISTINCT put them together. Keyed joins skip
  // nulls before they get here.
  if (v.isNull()) return;
  auto raw = [&key](const auto& x) { key.append(reinterpret_cast<const char*>(&x), sizeof x); };
  if (v.isText()) {
    const std::string& t = v.asText();
    size_t n = t.find_last_not_of(' ') + 1;  // npos + 1 == 0 for blanks only
    // The length goes first so that joined keys cannot run into each other: "ab","c" and "a","bc"
    // would otherwise give the same bytes.
    raw(n);
    key.append(t, 0, n);
  } else if (v.isNumber()) {
    // Negative zero equals zero but has other bits, so both are stored as 0.0.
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
  // Gives -1 when only a is null, 1 when only b is, and 0 when both are.
  if (a.isNull() || b.isNull()) return (b.isNull() ? 0 : -1) + (a.isNull() ? 0 : 1);
  return expr::compare(a, b, true);
}

struct CompiledColumn {
  Column given;
  expr::Expression e;
  std::optional<FieldDef> field;  // the column is a bare field reference
};

// The running state of one aggregate column in one group. seen tells a sum or extreme of no values
// from a real one; Count does not use it.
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
      // The sum of no non-null values is null, not 0, while Count gives 0 in that case.
      if (!s.seen) return Value::null('N');
      // Currency is passed in ten-thousandths: 12.345 becomes 123450.
      if (argType == 'Y') return Value::currency(std::llround(s.sum * 10000));
      return Value::number(s.sum);
    default: return s.seen ? s.best : Value::null(argType);
  }
}

// The decimals a number needs, up to 6.
int decimalsOf(double n) {
  for (int d = 0; d < 6; ++d) {
    double scaled = n * std::pow(10.0, d);
    // The tolerance grows with the scaled value, so binary rounding does not add decimals. For
    // 12.5, d = 0 leaves a gap of 0.5, and d = 1 gives 125, so the answer is 1.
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
    // The first value with a type other than 'X' fixes the column's type, even if that value is
    // null.
    if (v.type() != 'X' && type == 'X') type = v.type();
    if (v.isNull()) continue;
    if (v.isText()) width = std::max(width, static_cast<int>(v.asText().size()));
    if (v.isNumber()) decimals = std::max(decimals, decimalsOf(v.asNumber()));
  }
  switch (type) {
    // No row gave a type, as in an empty result, so the column becomes a nullable one-character
    // text.
    case 'X': def.type = 'C', def.width = 1, def.nullable = true; break;
    // Text longer than 254 does not fit a character field and goes to a memo field.
    case 'C': def.type = width > 254 ? 'M' : 'C', def.width = width; break;
    case 'N': case 'F': case 'B': case 'I': def.type = 'N', def.width = 20, def.decimals = decimals; break;
    default: def.type = type;
  }
  return def;
}

FieldDef defFor(const CompiledColumn& c, const std::vector<std::vector<Value>>& rows, size_t i) {
  // A layout given with the column overrides all that is inferred below.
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
      // The field's own layout is used so that a column of short values keeps the full width. Min
      // and Max may find no value in a group, so they must accept nulls.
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
    // The suffix takes the place of the last characters: a second CUSTOMER_N becomes CUSTOMER_1. A
    // short name only grows, and from the name tried last: three columns called ID become ID, ID_1
    // and ID_1_2.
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

// Whether equal keys stand for equal values under the comparison: numbers, dates and
// logicals always; text only when compared exactly (`=` otherwise matches a prefix).
bool hashable(const Value& v, bool exactText) {
  if (v.isText()) return exactText;
  // Other kinds, such as currency and datetime, give false, so a key found in a condition falls
  // back to testing every loaded row.
  return (v.isNumber() || v.type() == 'D' || v.type() == 'L');
}

// A tag key expression or a field side of a term, for comparing the two: upper-cased,
// without blanks and without the table's alias.
std::string normalExpr(const std::string& text, const std::string& alias) {
  std::string out;
  bool quoted = false;
  for (char c : text) {
    // Quoted text keeps its case and blanks, because there they change the meaning of the key.
    if (c == '"' || c == '\'') quoted = !quoted;
    if (!quoted && c == ' ') continue;
    out += quoted ? c : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  for (const std::string& prefix : {alias + ".", alias + "->"})
    for (size_t at; (at = out.find(prefix)) != std::string::npos;) {
      // Keeps the alias CUST from being cut out of OLDCUST.NAME; the search for this prefix ends
      // there.
      const bool word = at == 0 || !(std::isalnum(static_cast<unsigned char>(out[at - 1])) || out[at - 1] == '_');
      if (!word) break;
      out.erase(at, prefix.size());
    }
  return out;
}

constexpr uint32_t kBlockBytes = 1 << 16;

// Serves a single run, because run moves the rows out and leaves the groups filled. The session
// and the query are held by reference and must outlive it.
class Runner {
 public:
  Runner(Session& session, const Query& q) : session_(session), q_(q) {
    openSources();
    ctx_ = std::make_unique<QueryContext>(sources_, q, session);
    for (size_t i = 1; i < sources_.size(); ++i) {
      const Join& j = q.joins[i - 1];
      // A key given by the query is set before its conditions are planned, so that keyFrom finds
      // innerKey taken and leaves it alone.
      if (!j.outerKey.empty() || !j.innerKey.empty()) {
        Source& s = sources_[i];
        s.outerKey = expr::Expression::compile(j.outerKey, *ctx_);
        s.innerKey = expr::Expression::compile(j.innerKey, *ctx_);
        s.exactKey = s.givenKey = true;
      }
      if (!j.on.empty()) planTerms(j.on, i);
    }
    // Planned after the ON conditions, so an equality in WHERE becomes a join's key only when ON
    // supplied none.
    if (!q.where.empty()) planTerms(q.where, 0);
    compileColumns();
    names_ = resultNames(cols_);
    for (const std::string& g : q.groupBy) groupAt_.push_back(columnIndex(names_, g));
    // An aggregate without GROUP BY makes the whole result one group, since every row then has the
    // same empty key.
    grouped_ = !groupAt_.empty() ||
               std::any_of(cols_.begin(), cols_.end(), [](const auto& c) { return c.given.agg != Aggregate::None; });
  }

  QueryResult run() {
    // walk goes through the joined rows once for each earlier row, so they are put in memory
    // first. The first source is only streamed.
    for (size_t i = 1; i < sources_.size(); ++i) readJoined(i);
    Source& first = sources_.front();
    eachRow(first, [&](std::string_view rec, uint32_t r) {
      first.rec = rec;
      first.recno = r;
      if (passesAll(first.load) && passesAll(first.bound)) walk(1);
    });
    if (grouped_) finishGroups();
    if (q_.distinct) dedupe();
    sortRows();
    QueryResult out;
    for (size_t i = 0; i < cols_.size(); ++i) {
      // inferDef looks at the finished rows, so the layouts must be made before rows_ is moved
      // out.
      out.fields.push_back(defFor(cols_[i], rows_, i));
      out.fields.back().name = names_[i];
    }
    out.rows = std::move(rows_);
    return out;
  }

 private:
  bool hidden(std::string_view rec) const { return session_.settings().deletedHidden && Table::deleted(rec); }

  void openSources() {
    auto add = [this](const std::string& alias, Join::Kind kind) {
      WorkArea* a = session_.find(alias);
      if (!a) fail(err::kNoTableInArea, alias, "Alias " + alias + " is not found");
      Source s;
      s.alias = upper(a->alias());
      // Points into the work area, which must therefore stay open while the query runs.
      s.table = &a->table();
      s.kind = kind;
      sources_.push_back(std::move(s));
    };
    add(q_.from, Join::Inner);
    for (const Join& j : q_.joins) add(j.alias, j.kind);
  }

  // Places the terms of a condition: `level` 0 for WHERE, else the join's source. A plain
  // query keeps each condition whole, where it is written.
  void planTerms(const std::string& text, size_t level) {
    const bool where = level == 0;
    std::vector<expr::Conjunct> terms =
        q_.plain ? std::vector<expr::Conjunct>{{text, "", "", ""}} : expr::conjuncts(text, *ctx_);
    for (const expr::Conjunct& t : terms) {
      std::set<size_t> refs;
      expr::Expression e = ctx_->compile(t.text, refs);
      if (q_.plain) {
        (where ? final_ : sources_[level].on).push_back(std::move(e));
        continue;
      }
      const bool state = e.readsRecordState();
      // The highest source the term uses. In walk that source is bound last, so a term over
      // sources 0 and 2 can be tested as soon as source 2 has a row.
      const size_t top = refs.empty() ? 0 : *refs.rbegin();
      const bool filters = std::any_of(refs.begin(), refs.end(), [&](size_t r) {
        return sources_[r].kind == Join::Exists || sources_[r].kind == Join::NotExists;
      });
      // An ON term over the joined source alone can drop rows while they load, even for a left
      // join: a row that fails it could not be a partner anyway.
      if (!where) {
        keyFrom(t, level, refs);
        (!state && refs.size() == 1 && top == level ? sources_[level].load : sources_[level].on).push_back(std::move(e));
        continue;
      }
      // These wait until the whole row is joined. Terms on an Exists or NotExists source belong
      // here because walk stops at that source's first partner.
      if (state || refs.empty() || filters) {
        final_.push_back(std::move(e));
        continue;
      }
      Source& at = sources_[top];
      // For a left join a WHERE term must not filter at load time: removing a real partner would
      // turn the outer row into an unmatched one with nulls. It goes to bound and is tested after
      // matching.
      if (at.kind == Join::Inner) keyFrom(t, top, refs);
      (refs.size() == 1 && at.kind == Join::Inner ? at.load : at.bound).push_back(std::move(e));
    }
  }

  // An equality of the joined source `level` with the earlier ones becomes its key.
  void keyFrom(const expr::Conjunct& t, size_t level, const std::set<size_t>& refs) {
    Source& s = sources_[level];
    // The first usable equality wins. The key only narrows the candidates; the caller still stores
    // the whole term and tests it on each row.
    if (level == 0 || !s.innerKey.empty() || (t.op != "=" && t.op != "==") || !refs.count(level)) return;
    std::set<size_t> left, right;
    expr::Expression l = ctx_->compile(t.left, left), r = ctx_->compile(t.right, right);
    if (l.readsRecordState() || r.readsRecordState() || left.empty() || right.empty()) return;
    const auto only = [&](const std::set<size_t>& side) { return side.size() == 1 && *side.begin() == level; };
    // The other side may use only sources with a lower index, whose rows are already chosen when
    // candidates evaluates it.
    const auto before = [&](const std::set<size_t>& side) { return *side.rbegin() < level; };
    // For level 2, "C.BID = B.ID" gives the inner key C.BID and the outer key B.ID; the branch
    // below takes the same equality written the other way round.
    if (only(left) && before(right)) {
      s.innerKey = std::move(l), s.outerKey = std::move(r);
    } else if (only(right) && before(left)) {
      s.innerKey = std::move(r), s.outerKey = std::move(l);
    } else {
      return;
    }
    s.exactKey = t.op == "==" || session_.settings().exact;
  }

  // Calls f(record, recno) for each row of the source the session shows, in record order:
  // the rows a tag finds for one of its load terms, or every row, read in blocks.
  template <class F>
  void eachRow(Source& s, F&& f) {
    Table& t = *s.table;
    // Fixed at the start, so records appended during the scan are not visited.
    const uint32_t count = t.recordCount();
    std::string rec;
    // A tag may yield rows that fail the term, so both callers test the load terms again on each
    // row.
    if (std::optional<std::vector<uint32_t>> found = tagRows(s, count)) {
      for (uint32_t r : *found)
        if (t.read(r, rec) && !hidden(rec)) f(std::string_view(rec), r);
      return;
    }
    const uint32_t len = std::max<uint32_t>(t.layout().header.recordLength, 1);
    // With 100-byte records a block is 65536 / 100 = 655 rows; a record longer than the block is
    // still read one at a time.
    const uint32_t block = std::max<uint32_t>(kBlockBytes / len, 1);
    std::string buf;
    for (uint32_t r = 1; r <= count;) {
      const uint32_t got = t.readBlock(r, std::min(block, count - r + 1), buf);
      for (uint32_t k = 0; k < got; ++k) {
        const std::string_view one = std::string_view(buf).substr(size_t{k} * len, len);
        if (!hidden(one)) f(one, r + k);
      }
      // Nothing was read, so going on would repeat the same request without end.
      if (got == 0) break;
      r += got;
    }
  }

  // The rows of a tag that serves a load term "expression op value" (the tag's key is the
  // expression, it has no FOR and keeps every entry), sorted; nullopt when none serves or
  // the walk finds more than a quarter of the table.
  std::optional<std::vector<uint32_t>> tagRows(Source& s, uint32_t count) {
    // Below 64 records the table is simply read through.
    if (q_.plain || s.load.empty() || !s.table->index() || count < 64) return std::nullopt;
    // Holds only because s is an element of sources_, not a copy.
    const size_t index = static_cast<size_t>(&s - sources_.data());
    for (const expr::Expression& e : s.load) {
      std::vector<expr::Conjunct> terms = expr::conjuncts(e.text(), *ctx_);
      if (terms.size() != 1 || terms[0].op.empty()) continue;
      expr::Conjunct t = terms[0];
      std::set<size_t> left, right;
      // Compiled here only to collect the sources each side uses.
      ctx_->compile(t.left, left);
      ctx_->compile(t.right, right);
      // One side must use this source alone and the other no field at all. If they are the wrong
      // way round, the sides are swapped and the operator mirrored: "5 < QTY" becomes "QTY > 5".
      if (!right.empty() || left != std::set<size_t>{index}) {
        if (!left.empty() || right != std::set<size_t>{index}) continue;
        static const std::map<std::string, std::string> kMirror{{"=", "="}, {"==", "=="}, {"<", ">"},
                                                                {"<=", ">="}, {">", "<"}, {">=", "<="}};
        std::swap(t.left, t.right);
        t.op = kMirror.at(t.op);
      }
      for (const TagDef& tag : s.table->tags()) {
        // walkTag needs ascending keys and an entry for each record; a FOR clause or a unique tag
        // leaves records out, and a descending tag turns the order round.
        if (!tag.forExpr.empty() || tag.descending || tag.unique ||
            normalExpr(tag.keyExpr, s.alias) != normalExpr(t.left, s.alias))
          continue;
        std::set<size_t> none;
        // No field takes part, so one evaluation holds for the whole walk.
        const Value v = ctx_->compile(t.right, none).evaluate(*ctx_);
        // With 1000 records the walk gives up at the 251st entry, and the next tag or term is
        // tried.
        if (std::optional<std::vector<uint32_t>> rows = walkTag(s, tag, t.op, v, count / 4)) return rows;
      }
    }
    return std::nullopt;
  }

  // The entries whose keys may satisfy "key op v", at most `cap` of them.
  std::optional<std::vector<uint32_t>> walkTag(Source& s, const TagDef& tag, const std::string& op, const Value& v,
                                               uint32_t cap) {
    if (v.isNull()) return std::vector<uint32_t>{};  // no comparison with a null holds
    const char type = tag.keyType == 'M' ? 'C' : tag.keyType;
    const bool text = type == 'C' && v.isText(), number = type == 'N' && v.isNumber(),
               day = type == 'D' && v.type() == 'D', logical = type == 'L' && v.type() == 'L';
    const bool equal = op == "=" || op == "==";
    // Text is served for equality only, and the value must be of the tag's own kind; otherwise the
    // order of the keys says nothing reliable about the term.
    if (!(text && equal) && !number && !day && !(logical && equal)) return std::nullopt;
    const std::string key =
        text ? encodeKey(Value::text(text::rtrim(v.asText())), 'C', tag.keyLength, true) : encodeKey(v, type, tag.keyLength);
    CompoundIndex::Cursor c = s.table->index()->cursor(tag.name);
    // For < and <= the walk starts at the lowest key and goes up to the value; for the other
    // operators it starts at the value.
    const bool upward = op == "<" || op == "<=";
    bool more = upward ? c.first() : (c.seek(key), c.valid());
    std::vector<uint32_t> rows;
    for (; more; more = c.next()) {
      const std::string_view k = c.key();
      // Only the first key.size() bytes count. Equality ends at the first entry that differs
      // there, < and <= end once past the value, and > and >= run to the end of the tag. Entries
      // equal to the value are kept even for < and >, since the load term is tested again later.
      if (equal ? k.substr(0, key.size()) != key : upward && k.substr(0, key.size()) > key) break;
      if (rows.size() >= cap) return std::nullopt;
      rows.push_back(c.recno());
    }
    // Back to record order, so the result comes in the same order as from a full scan.
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Reads a joined source's rows that pass its own terms, and buckets them by its key.
  void readJoined(size_t i) {
    Source& s = sources_[i];
    // The other sources have no current row yet, so any field of theirs reads as null while this
    // one loads.
    for (Source& other : sources_) other.nullRow = &other != &s;
    eachRow(s, [&](std::string_view rec, uint32_t r) {
      s.rec = rec;
      s.recno = r;
      if (!passesAll(s.load)) return;
      // Copied, because rec points into the scan's buffer, which does not outlive eachRow.
      s.data.append(rec);
      s.recnos.push_back(r);
    });
    if (!s.outerKey.empty()) bucket(s);
    // walk resets the flag only for joined sources; the first one would otherwise read as null
    // throughout the query.
    for (Source& other : sources_) other.nullRow = false;
  }

  // Buckets the rows by the inner key. A key found in a condition is dropped (every row a
  // candidate) when its values are not all of one kind that equal keys compare rightly.
  void bucket(Source& s) {
    for (size_t r = 0; r < s.rows(); ++r) {
      s.rec = s.row(r);
      s.recno = s.recnos[r];
      const Value v = s.innerKey.evaluate(*ctx_);
      // A null equals nothing, so the row is in no bucket and no key can find it. It can still be
      // tested if the key is dropped later.
      if (v.isNull()) continue;
      std::string key;
      appendKey(key, v);
      if (!s.givenKey && (!hashable(v, s.exactKey) || (s.bucketKind && s.bucketKind != key[0]))) {
        s.buckets.clear();
        // With outerKey empty, candidates returns nullptr and walk tries every row, with the
        // original term still deciding each match. A key given by the query is never dropped this
        // way.
        s.outerKey = s.innerKey = {};
        return;
      }
      s.bucketKind = key[0];
      s.buckets[key].push_back(static_cast<uint32_t>(r));
    }
  }

  // The rows of source s that may join the current earlier rows; nullptr: all of them.
  const std::vector<uint32_t>* candidates(Source& s) {
    // nullptr and an empty list are opposites here: all rows, or none.
    if (s.outerKey.empty()) return nullptr;
    static const std::vector<uint32_t> kNone;
    Value v = s.outerKey.evaluate(*ctx_);
    if (v.isNull()) return &kNone;
    std::string key;
    appendKey(key, v);
    // An outer value of another kind, or text not compared exactly, cannot be looked up by bytes,
    // so all rows are offered and the condition decides.
    if (!s.givenKey && s.bucketKind && (!hashable(v, s.exactKey) || key[0] != s.bucketKind)) return nullptr;
    auto it = s.buckets.find(key);
    return it == s.buckets.end() ? &kNone : &it->second;
  }

  void compileColumns() {
    std::vector<Column> asked = q_.columns;
    // Without a column list, the fields of inner and left sources are taken in order. Exists and
    // NotExists sources only filter and add no columns.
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
    // A null condition counts as not met.
    return !v.isNull() && v.asLogical();
  }
  bool passesAll(const std::vector<expr::Expression>& terms) {
    return std::all_of(terms.begin(), terms.end(), [this](const expr::Expression& e) { return passes(e); });
  }

  // Joins source `level` and the ones after it to the rows already chosen.
  void walk(size_t level) {
    // A row is chosen from each source. With sources 0, 1 and 2, run binds 0 and calls walk(1),
    // which calls walk(2) for each partner, which calls walk(3) to reach this point.
    if (level == sources_.size()) {
      if (passesAll(final_)) take();
      return;
    }
    Source& s = sources_[level];
    bool matched = false;
    s.nullRow = false;
    const std::vector<uint32_t>* only = candidates(s);
    size_t n = only ? only->size() : s.rows();
    for (size_t k = 0; k < n; ++k) {
      const size_t r = only ? (*only)[k] : k;
      s.rec = s.row(r);
      s.recno = s.recnos[r];
      // Only the ON terms decide whether a partner exists. The bound WHERE terms come after
      // matched is set, so a partner that fails them does not make a left join produce a null row.
      if (!passesAll(s.on)) continue;
      matched = true;
      // One partner is enough to reject the earlier rows; with matched set, the block after the
      // loop is skipped as well.
      if (s.kind == Join::NotExists) break;
      if (passesAll(s.bound)) walk(level + 1);
      // One partner is enough, so further ones do not repeat the earlier rows in the result.
      if (s.kind == Join::Exists) break;
    }
    if (!matched && (s.kind == Join::Left || s.kind == Join::NotExists)) {
      // The source now reads as nulls, and its bound WHERE terms are tested on that row too, so
      // they can still remove it.
      s.nullRow = true;
      if (passesAll(s.bound)) walk(level + 1);
      s.nullRow = false;
    }
  }

  void take() {
    // A column without an expression can only be a Count; it gets a true value, which is not null,
    // so accumulate counts every row.
    std::vector<Value> values(cols_.size());
    for (size_t i = 0; i < cols_.size(); ++i)
      values[i] = cols_[i].e.empty() ? Value::logical(true) : cols_[i].e.evaluate(*ctx_);
    if (!grouped_) {
      rows_.push_back(std::move(values));
      return;
    }
    std::string key = keyOf(values, groupAt_);
    // The map holds positions in groups_, which keeps the groups in the order their first rows
    // appeared.
    auto [it, fresh] = groupIndex_.try_emplace(key, groups_.size());
    // The values of the first row stay as the result of columns that have no aggregate.
    if (fresh) groups_.push_back({values, std::vector<AggState>(cols_.size())});
    Group& g = groups_[it->second];
    for (size_t i = 0; i < cols_.size(); ++i)
      if (cols_[i].given.agg != Aggregate::None) accumulate(g.state[i], cols_[i].given.agg, values[i]);
  }

  void finishGroups() {
    // An aggregate without GROUP BY gives one row even when no row matched: Count is 0, the others
    // null. With GROUP BY there are no groups and no rows.
    if (groups_.empty() && groupAt_.empty()) groups_.push_back({std::vector<Value>(cols_.size()), std::vector<AggState>(cols_.size())});
    for (Group& g : groups_) {
      for (size_t i = 0; i < cols_.size(); ++i) {
        Aggregate agg = cols_[i].given.agg;
        // Read before first[i] is replaced by the result, as it may be the only source of the
        // argument's type.
        char argType = cols_[i].field ? cols_[i].field->type : g.first[i].type();
        if (agg != Aggregate::None) g.first[i] = result(g.state[i], agg, argType);
      }
      rows_.push_back(std::move(g.first));
    }
  }

  void dedupe() {
    std::vector<size_t> all(cols_.size());
    // Every column takes part in the key, and the first row with a given key is kept in its place.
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
    // Stable, so rows that tie on all keys keep the order in which they were found.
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
  std::vector<expr::Expression> final_;  // WHERE terms for the joined row as a whole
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
  // Positions are looked up by name once rather than for every row.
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
  // Runs before the old cursor is closed, because that cursor may be one of the query's own
  // sources.
  QueryResult r = select(session, query);
  if (WorkArea* old = session.find(alias)) {
    // Only a cursor is replaced; an alias that belongs to an ordinary table is an error.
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
  // Frees the alias named after the file. It comes after the query, which may read from an area of
  // that name.
  session.close(fileStem(path));
  Table::create(path, r.fields, {}, true);
  WorkArea& area = session.use(path);
  fill(area.table(), r);
  area.goTop();
  return area;
}

uint32_t insertSelect(Session& session, WorkArea& target, const Query& query) {
  // All rows are in memory before the first append, so a target that is also a source does not
  // feed on its own new rows.
  QueryResult r = select(session, query);
  std::vector<std::pair<std::string, size_t>> pairs;
  // Columns are matched to the target by name, not by position; those without a field of that name
  // are left out.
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
