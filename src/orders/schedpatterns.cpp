/*
 * Finds the pattern number for one scheduled item, writing a pattern where none can be taken over.
 * PatternStep tries its sources in a fixed order: the part's own number, a number that other items
 * of the part carry, a held pattern with the same fingerprint, and last a new number. Operations
 * are written before the pattern row, because that row stores their count and a refused build must
 * leave no row behind. The work areas are shared with the caller and move constantly, so the
 * helpers choose their index order before they seek and return copies of rows.
 */
#include "orders/schedpatterns.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "orders/fingerprint.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::orders {
namespace {

using table::WorkArea;
using text::trim;

// One row of `punches`, copied so that it outlives the area's position. A negative tool calls a
// macro whatever the flag says, while tool 0 does so only with `macro` set: -1 is a call, 0
// without the flag is plain tool 0.
struct Punch {
  double tool = 0, offset = 0, reference = 0, sequence = 0, y_offset = 0, y_ref = 0;
  bool macro = false;
  std::string mac_name;
  bool calls_macro() const { return tool < 0 || (tool == 0 && macro); }
};

// A copy of the pattern row's fields. `hash` keeps its blanks, unlike `action`, since fingerprints
// are compared by character position.
struct HeldPattern {
  double pattern = 0, minutes = 0;
  std::string hash, action;
  bool temporary = false;
};

bool same(double a, double b) { return std::fabs(a - b) < 0.0005; }

// Returns the punches in index order, which matters because matches_punches pairs them with
// operations by position. A part without punches gives an empty list.
std::vector<Punch> punches_of(WorkArea& punches, const std::string& part_num) {
  std::vector<Punch> list;
  punches.setOrder("part_num");
  // The key is padded to the field's width so that a short number such as "AB" cannot stop on the
  // row of "ABC" when seeks accept leading parts of keys.
  const std::string key = padded(punches, "part_num", part_num);
  if (!punches.seek(Value::text(key))) return list;
  for (; !punches.eof() && punches.field("part_num").asText() == key; punches.skip())
    list.push_back({punches.field("tool").asNumber(), punches.field("offset").asNumber(),
                    punches.field("reference").asNumber(), punches.field("sequence").asNumber(),
                    punches.field("y_offset").asNumber(), punches.field("y_ref").asNumber(),
                    punches.field("macro").asLogical(), trim(punches.field("mac_name").asText())});
  return list;
}

// Reads the row the area stands on, so the caller must have found one first.
HeldPattern held_row(WorkArea& patterns) {
  return {patterns.field("pattern").asNumber(), patterns.field("minutes").asNumber(), patterns.field("hash").asText(),
          trim(patterns.field("action").asText()), patterns.field("dont_save").asLogical()};
}

std::optional<HeldPattern> held_pattern(WorkArea& patterns, double machine, double n) {
  patterns.setOrder("pattern");
  if (!patterns.seek(Value::text(pattern_key(machine, n)))) return std::nullopt;
  return held_row(patterns);
}

// Seeks on the machine number alone, the leading three characters of the key, and so depends on
// seeks accepting a partial key. The result is copied, which lets new_number delete rows while it
// still uses the list.
std::vector<HeldPattern> machine_patterns(WorkArea& patterns, double machine) {
  std::vector<HeldPattern> rows;
  patterns.setOrder("pattern");
  if (!patterns.seek(Value::text(expr::strText(machine, 3, 0)))) return rows;
  for (; !patterns.eof() && patterns.field("machine").asNumber() == machine; patterns.skip())
    rows.push_back(held_row(patterns));
  return rows;
}

// Seeks afresh after each deletion until the key is no longer found, so no row, one row or several
// are handled alike.
void delete_operations(WorkArea& operatio, double machine, double n) {
  operatio.setOrder("pattern");
  while (operatio.seek(Value::text(pattern_key(machine, n)))) operatio.deleteRecord();
}

// Removes duplicates of the number too, and the operations with them. A rebuild appends, so
// operations left behind would be mixed with the new ones.
void delete_pattern(PatternTables& t, double machine, double n) {
  t.patterns.setOrder("pattern");
  while (t.patterns.seek(Value::text(pattern_key(machine, n)))) t.patterns.deleteRecord();
  delete_operations(t.operatio, machine, n);
}

// The tool is passed apart from the punch because a macro call is stored with the macro part's
// pattern number in place of the punch's own tool.
void write_operation(WorkArea& operatio, double machine, double n, double tool, const Punch& p) {
  operatio.append({{"pattern", Value::number(n)},       {"machine", Value::number(machine)},
                   {"tool", Value::number(tool)},       {"offset", Value::number(p.offset)},
                   {"reference", Value::number(p.reference)}, {"sequence", Value::number(p.sequence)},
                   {"y_offset", Value::number(p.y_offset)},   {"y_ref", Value::number(p.y_ref)}});
}

void write_pattern(WorkArea& patterns, double machine, double n, const std::string& hash, bool temporary,
                   size_t operations) {
  // With `minutes` at 0 the new row cannot be picked as the idle pattern in new_number, which
  // considers values above 0.
  patterns.append({{"pattern", Value::number(n)},
                   {"machine", Value::number(machine)},
                   {"hash", Value::text(hash)},
                   {"action", Value::text("A")},
                   {"completed", Value::logical(false)},
                   {"dont_save", Value::logical(temporary)},
                   {"status", Value::text(temporary ? "T" : "P")},
                   {"operations", Value::number(static_cast<double>(operations))},
                   {"minutes", Value::number(0)}});
}

std::string numbered(const std::string& name, double n) { return name + " (" + whole(n) + ")"; }

// Works out the pattern for a single item. It keeps references to its arguments and must not
// outlive them; the part's punches are read once, at construction.
class PatternStep {
 public:
  PatternStep(PatternTables t, const SchedController& c, const SchedPart& part, const PatternItem& item,
              const PatternSettings& s)
      : t_(t), c_(c), part_(part), item_(item), s_(s), punches_(punches_of(t.punches, part.part_num)) {}

  PatternResult run() {
    // Checked before anything is written, so this refusal leaves the tables as they were. It
    // covers the part's own punches; those of called macros are tested in rebuild_macro.
    if (c_.level < 324 && std::any_of(punches_.begin(), punches_.end(), [](const Punch& p) { return p.offset > 3500; }))
      return refuse(10309, {part_.part_num, s_.limit_text});
    if (part_.pattern > 0) return own_number();
    if (const std::optional<double> n = carried_by_others()) return {*n};
    return identical_or_new();
  }

 private:
  PatternResult refuse(int message, std::vector<std::string> params, bool own = false) {
    return {0, Refusal{message, std::move(params)}, own};
  }
  // These parameters already begin with the order and material, so `own` is set to keep the caller
  // from putting the order text in front again.
  PatternResult refuse_10127() {
    return refuse(10127, {trim(item_.order), trim(item_.material), numbered(part_.part_num, part_.pattern),
                          whole(s_.range.lo), whole(s_.range.hi)}, true);
  }

  // A temporary pattern is accepted without comparing fingerprints; a permanent one has to match
  // the part.
  bool serves(const HeldPattern& p) const { return p.temporary || fingerprint_matches(p.hash, part_.hash); }

  // Moves the `schedule` area, so a caller that needs its earlier row must go back to it.
  bool marked_on_this_machine(double ordid) {
    t_.schedule.setOrder("ordid");
    return t_.schedule.seek(Value::number(ordid)) && t_.schedule.field("machine").asNumber() == c_.machine &&
           trim(t_.schedule.field("action").asText()) == "A";
  }

  // The patterns other items of the part carry in this order (which is marked "A").
  std::set<double> carried_in_this_order() {
    std::set<double> patterns;
    t_.items.setOrder("ordid");
    if (!t_.items.seek(Value::number(item_.ordid))) return patterns;
    for (; !t_.items.eof() && t_.items.field("ordid").asNumber() == item_.ordid; t_.items.skip()) {
      const double pattern = t_.items.field("pattern").asNumber();
      // The item's own row is left out, since a number remaining there from before does not show
      // that another item uses the pattern.
      if (pattern > 0 && t_.items.field("itmid").asNumber() != item_.itmid &&
          trim(t_.items.field("part_num").asText()) == part_.part_num)
        patterns.insert(pattern);
    }
    return patterns;
  }

  // The lowest pattern (or exactly `only`) an item of the part carries in another order of this
  // machine marked "A": the items of the part that carry one, lowest first, up to the first
  // whose order qualifies.
  std::optional<double> carried_elsewhere(std::optional<double> only = std::nullopt) {
    t_.items.setOrder("partpatt");
    const std::string part = padded(t_.items, "part_num", part_.part_num);
    // The index runs by part and then by pattern, the number being three characters wide: part
    // plus "  7" leads straight to pattern 7.
    const std::string key = only ? part + expr::strText(*only, 3, 0) : part;
    if (!t_.items.seek(Value::text(key))) return std::nullopt;
    for (; !t_.items.eof() && t_.items.field("part_num").asText() == part; t_.items.skip()) {
      const double pattern = t_.items.field("pattern").asNumber();
      if (only && pattern != *only) break;
      const double ordid = t_.items.field("ordid").asNumber();
      // Rows of this order are passed over here because carried_in_this_order deals with them.
      if (ordid == item_.ordid || t_.items.field("itmid").asNumber() == item_.itmid) continue;
      if (marked_on_this_machine(ordid)) return pattern;
    }
    return std::nullopt;
  }

  // Keeps the held pattern if it still fits, gives 0 for a part with a zero fingerprint, and
  // otherwise rebuilds the pattern under the same number.
  PatternResult own_number() {
    const double p = part_.pattern;
    const std::optional<HeldPattern> held = held_pattern(t_.patterns, c_.machine, p);
    if (held) {
      const auto carried = [&] { return carried_in_this_order().count(p) != 0 || carried_elsewhere(p).has_value(); };
      // A temporary pattern under the part's number stays as long as another marked item of the
      // part carries it. A permanent one stays while its fingerprint matches.
      if (held->temporary ? carried() : fingerprint_matches(held->hash, part_.hash)) return {p};
    }
    if (zero_fingerprint(part_.hash)) return {0};
    // A macro part is exempt from the last_patt ceiling. This test and the next come before the
    // deletion, so a refusal by either leaves the held pattern alone.
    if (!part_.macro && p > c_.last_patt) return refuse_10127();
    if (Outcome r = y_references()) return {0, r};
    delete_pattern(t_, c_.machine, p);
    size_t written = 0;
    if (PatternResult r = build(p, true, written); r.refusal) return r;
    write_pattern(t_.patterns, c_.machine, p, part_.hash, false, written);
    return {p};
  }

  // A number found in the same order is taken at once, the lowest first because the set is sorted.
  // One from another order must also be held by the machine and pass serves.
  std::optional<double> carried_by_others() {
    if (const std::set<double> mine = carried_in_this_order(); !mine.empty()) return *mine.begin();
    const std::optional<double> elsewhere = carried_elsewhere();
    if (!elsewhere) return std::nullopt;
    const double n = *elsewhere;
    const std::optional<HeldPattern> held = held_pattern(t_.patterns, c_.machine, n);
    if (held && serves(*held)) return n;
    return std::nullopt;
  }

  bool own_number_of_a_part(double n) {
    t_.parts.setOrder("ownpatt");
    return t_.parts.seek(Value::number(n));
  }

  // Patterns of this machine outside the macro range whose normalised fingerprint is `fp`,
  // in the order of the fingerprint index; `rows` receives their record numbers.
  std::vector<std::pair<HeldPattern, uint32_t>> same_fingerprint(const std::string& fp) {
    // Record numbers are kept beside the copies because later checks move the area, and the chosen
    // row has to be found again for writing.
    std::vector<std::pair<HeldPattern, uint32_t>> rows;
    t_.patterns.setOrder("pattfind");
    // The index holds the machine and the start of the fingerprint, so the seek narrows the rows
    // to equal first 12 characters; the full normalised text is compared below.
    const std::string prefix = expr::strText(c_.machine, 3, 0) + fp.substr(0, 12);
    if (!t_.patterns.seek(Value::text(prefix))) return rows;
    for (; !t_.patterns.eof(); t_.patterns.skip()) {
      const std::string hash = t_.patterns.field("hash").asText();
      if (t_.patterns.field("machine").asNumber() != c_.machine || hash.substr(0, 12) != fp.substr(0, 12)) break;
      const HeldPattern p = held_row(t_.patterns);
      if (!s_.range.holds(p.pattern) && normalise(hash) == fp) rows.push_back({p, t_.patterns.recno()});
    }
    return rows;
  }

  bool found_identical(const std::string& fp) {
    for (const auto& [p, recno] : same_fingerprint(fp))
      if (!own_number_of_a_part(p.pattern)) return true;
    return false;
  }

  PatternResult identical_or_new() {
    // A zero fingerprint is swapped for a fixed text so that the search has a definite key.
    std::string fp = normalise(zero_fingerprint(part_.hash) ? std::string("   0   0.000   0.000") : part_.hash);
    bool found = found_identical(fp);
    // The version without y values is tried when the full fingerprint finds nothing, and `fp` is
    // then replaced so that the loop below searches with the same text.
    if (!found && found_identical(x_only(fp))) {
      fp = x_only(fp);
      found = true;
    }
    if (found && s_.reuse) {
      for (const auto& [p, recno] : same_fingerprint(fp)) {
        if (p.action == "D") continue;
        // Numbers up to last_patt must also agree operation by operation, since equal fingerprints
        // alone do not settle it. Higher numbers are accepted on the fingerprint.
        if (p.pattern <= c_.last_patt) {
          const std::optional<bool> same_ops = matches_punches(p.pattern);
          if (!same_ops) return refuse_macro_outside();
          if (!*same_ops) continue;
        }
        // The walk and the lookups have moved the area, hence the return by record number. Zeroing
        // `minutes` then takes the pattern out of the idle choice.
        t_.patterns.go(recno);
        t_.patterns.replace("minutes", Value::number(0));
        return {p.pattern};
      }
    }
    return new_pattern();
  }

  // The tool a punch stands for when punches are compared with operations; nothing when the
  // macro part it calls is numbered outside the macro range.
  std::optional<double> compared_tool(const Punch& p) {
    if (!p.calls_macro()) return p.tool;
    const std::optional<SchedPart> macro = find_part(t_.parts, p.mac_name);
    // A called part that is absent or not flagged as a macro is compared as tool 0, so the search
    // can go on without a refusal.
    if (!macro || !macro->macro) return 0;
    if (!s_.range.holds(macro->pattern)) {
      bad_macro_ = numbered(macro->part_num, macro->pattern);
      return std::nullopt;
    }
    return macro->pattern;
  }
  // Valid only after compared_tool has returned nothing, as that is where bad_macro_ is filled.
  PatternResult refuse_macro_outside() {
    return refuse(10302, {bad_macro_, whole(s_.range.lo), whole(s_.range.hi)});
  }

  // Nothing: a called macro part is numbered outside the range.
  std::optional<bool> matches_punches(double n) {
    const std::vector<Operation> ops = operations(t_.operatio, c_.machine, n);
    for (size_t i = 0; i < ops.size(); ++i) {
      if (i >= punches_.size()) return false;
      const Punch& p = punches_[i];
      const Operation& op = ops[i];
      const std::optional<double> tool = compared_tool(p);
      if (!tool) return std::nullopt;
      const bool x = same(*tool, op.tool) && same(p.reference, op.reference) && same(p.offset, op.offset);
      // The y values must agree, or the punch has both and the operation neither, which suits the
      // search without y values. Punch y_ref 1 and y_offset 2.5 pass against 0 and 0; y_ref 1 with
      // y_offset 0 does not.
      const bool y = (same(p.y_ref, op.y_ref) && same(p.y_offset, op.y_offset)) ||
                     (p.y_ref != 0 && p.y_offset != 0 && op.y_ref == 0 && op.y_offset == 0);
      if (!x || !y) return false;
    }
    return true;
  }

  Outcome y_references() {
    if (c_.level >= 301 && c_.level <= 304 &&
        std::any_of(punches_.begin(), punches_.end(), [](const Punch& p) { return p.y_ref > 2; }))
      return Refusal{10206, {part_.part_num}};
    return std::nullopt;
  }

  // Tries three sources in turn: the number after the highest in use, the first gap from 1
  // upwards, and the number of the pattern idle longest. Nothing is returned when all three fail.
  std::optional<double> new_number() {
    const std::vector<HeldPattern> held = machine_patterns(t_.patterns, c_.machine);
    double h = 0;
    std::set<double> numbers;
    for (const HeldPattern& p : held) {
      numbers.insert(p.pattern);
      if (p.pattern <= c_.last_patt && !s_.range.holds(p.pattern)) h = std::max(h, p.pattern);
    }
    // If the next number falls into the macro range it jumps past the end: with a range of 90 to
    // 99 and 89 as the highest, the candidate is 100.
    const double candidate = s_.range.holds(h + 1) ? s_.range.hi + 1 : h + 1;
    // last_patt itself is not given out: with last_patt 200, candidate 199 is accepted and 200
    // goes on to the gap search.
    if (candidate < c_.last_patt) return candidate;
    for (double n = 1; n < c_.last_patt; ++n) {
      if (s_.range.holds(n)) {
        // The loop's own increment then moves to the first number after the range.
        n = s_.range.hi;
        continue;
      }
      if (numbers.count(n) == 0) return n;
    }
    const HeldPattern* oldest = nullptr;
    for (const HeldPattern& p : held)
      if (p.pattern <= c_.last_patt && p.minutes > 0 && (!oldest || p.minutes < oldest->minutes)) oldest = &p;
    // The idle time must exceed the limit. With a limit of 1440 and the clock at 10000, a pattern
    // stamped 8559 gives way and one stamped 8560 does not.
    if (!oldest || s_.now_minutes - oldest->minutes <= s_.idle_minutes) return std::nullopt;
    const double n = oldest->pattern;
    delete_pattern(t_, c_.machine, n);
    return n;
  }

  PatternResult new_pattern() {
    // Tested before new_number, which may delete an idle pattern to free its number.
    if (Outcome r = y_references()) return {0, r};
    const std::optional<double> n = new_number();
    if (!n) return refuse(10129, {});
    size_t written = 0;
    if (PatternResult r = build(*n, false, written); r.refusal) return r;
    // A part without punches has produced no operations, so it ends with pattern 0 and no row in
    // `patterns`.
    if (written == 0) return {0};
    write_pattern(t_.patterns, c_.machine, *n, part_.hash, !part_.macro, written);
    return {*n};
  }

  // Writes the operations of pattern n from the part's punches, rebuilding each macro pattern
  // a punch calls; on a refusal the operations written for n are taken away again.
  PatternResult build(double n, bool own, size_t& written) {
    for (const Punch& p : punches_) {
      double tool = p.tool;
      if (p.calls_macro()) {
        const std::optional<SchedPart> macro = find_part(t_.parts, p.mac_name);
        PatternResult r;
        if (!macro) {
          r = refuse(10126, {p.mac_name});
        } else if (!s_.range.holds(macro->pattern)) {
          r = refuse(10302, {numbered(macro->part_num, macro->pattern), whole(s_.range.lo), whole(s_.range.hi)});
        } else {
          r = rebuild_macro(*macro, own);
          tool = macro->pattern;
        }
        if (r.refusal) {
          delete_operations(t_.operatio, c_.machine, n);
          return r;
        }
      } else if (own && s_.range.holds(n)) {
        // Reached when the part's own number lies in the macro range and a punch has a plain tool.
        // The operations already written for n go before the refusal is returned.
        delete_operations(t_.operatio, c_.machine, n);
        return refuse_10127();
      }
      write_operation(t_.operatio, c_.machine, n, tool, p);
      ++written;
    }
    return {n};
  }

  // Writes the macro part's pattern anew from its own punches. Deleting first means that two calls
  // to the same macro in one part still leave a single copy.
  PatternResult rebuild_macro(const SchedPart& macro, bool own) {
    const double m = macro.pattern;
    delete_pattern(t_, c_.machine, m);
    const std::vector<Punch> punches = punches_of(t_.punches, macro.part_num);
    if (own && c_.level < 324 &&
        std::any_of(punches.begin(), punches.end(), [](const Punch& p) { return p.offset > 3500; }))
      return refuse(10311, {macro.part_num, s_.limit_text});
    // The tool is stored as it stands; a macro call inside a macro part is not followed further.
    for (const Punch& p : punches) write_operation(t_.operatio, c_.machine, m, p.tool, p);
    write_pattern(t_.patterns, c_.machine, m, macro.hash, false, punches.size());
    return {m};
  }

  PatternTables t_;
  const SchedController& c_;
  const SchedPart& part_;
  const PatternItem& item_;
  const PatternSettings& s_;
  std::vector<Punch> punches_;
  // Name and number of the macro part that compared_tool found outside the range, kept for the
  // text of message 10302.
  std::string bad_macro_;
};

}  // namespace

std::optional<SchedPart> find_part(WorkArea& parts, const std::string& part_num) {
  // A blank number is answered before the seek, so it cannot land on a row whose number is blank.
  if (trim(part_num).empty()) return std::nullopt;
  parts.setOrder("part_num");
  if (!parts.seek(Value::text(padded(parts, "part_num", trim(part_num))))) return std::nullopt;
  return SchedPart{trim(parts.field("part_num").asText()), parts.field("hash").asText(),
                   parts.field("pattern").asNumber(), parts.field("macro").asLogical(),
                   trim(parts.field("option").asText()), parts.field("length").asNumber()};
}

bool holds_pattern(WorkArea& patterns, double machine, double pattern) {
  return held_pattern(patterns, machine, pattern).has_value();
}

PatternResult item_pattern(PatternTables t, const SchedController& c, const SchedPart& part, const PatternItem& item,
                           const PatternSettings& s) {
  return PatternStep(t, c, part, item, s).run();
}

}  // namespace vy::orders
