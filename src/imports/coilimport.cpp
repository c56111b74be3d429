/*
 * Applies the rows of the work table `coilin` to the coil inventory, where each row adds, changes
 * or deletes one coil, and reports the resulting movements to the history. CoilRun hands its steps
 * as callbacks to apply_action_rows, which drives the rows. The state of a coil before its row
 * goes into the row's note and comes back as `stored_`, from which changes and deletions compute
 * their amounts. A units row sets factors that convert the lengths and weights of the rows after
 * it; they are kept in the RowRun so that they last across slices.
 */
#include "imports/coilimport.h"

#include <algorithm>
#include <cstdio>

#include "frame/errorlog.h"
#include "frame/tables.h"
#include "imports/delimited.h"
#include "imports/orderrows.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::imports {

namespace {

Value T(const std::string& s) { return Value::text(s); }
Value N(double d) { return Value::number(d); }

constexpr size_t kCoilWidth = 11, kMaterialWidth = 20;
// The weight factor of a length factor in this band (as the plants' inventory systems send it).
constexpr double kBandLow = 0.3040090, kBandHigh = 0.3040099, kBandWeightFactor = 1.488164;

// The row's value when it is set and below the limit, else the material's when it has one,
// else the fallback when the row had a value.
double chosen(double row, double limit, double material, double fallback) {
  if (row != 0 && row < limit) return row;
  if (material > 0) return material;
  return row != 0 ? fallback : 0;
}
// A row value of 1200 is over the limit, so a material value of 2.5 is taken, or 999.999 if the
// material has none. A row value of 0 without a material value stays 0.
double chosen_lb_ft(double row, double material) { return chosen(row, 1000, material, 999.999); }
// The same choice with a higher limit: 12000 without a material cost becomes 9999.99.
double chosen_cost(double row, double material) { return chosen(row, 10000, material, 9999.99); }

// Zeros mean that the material is unknown or has no such value, and chosen() treats the two alike.
struct Material {
  double width = 0, cost_lb = 0, lb_ft = 0;
};

// The five lengths of a coil, in the order of the table.
const char* const kLengths[] = {"l_start", "l_used", "nex_scrap", "ex_scrap", "oth_adjst"};
// The columns whose text fits() tests before any of them is used as a number.
const char* const kNumbers[] = {"l_start", "l_used", "nex_scrap", "ex_scrap", "oth_adjst", "weight", "cost_lb"};
// Named as in `coils`. The work table calls the first one `desc_`, which text_of() allows for.
const char* const kTexts[] = {"desc", "status", "vendor", "material", "heatnbr", "vendcode", "purchord", "storloc"};

// The stored coil as a row found it, kept in the row's note so that a row cut short by a kill
// is finished with the amounts it had.
struct Stored {
  // Date and time are set even when no coil was found; the remaining members then keep their zeros
  // and empty texts.
  Date date;         // of the movement
  std::string time;  // of the movement
  // In the order of kLengths, as are the amounts of a movement, so one index serves all three.
  double lengths[5] = {};
  std::string status, material, heatnbr;
  double weight = 0, cost_lb = 0;
};

class CoilRun {
 public:
  CoilRun(link::vycomm& e, table::WorkArea& in, RowRun& run, bool add_material, const CoilHistory& history,
          const CoilHistoryHeld& held)
      : e_(e), in_(in), run_(run), add_material_(add_material), history_(history), held_(held),
        coils_(e.program, e.session, "coils", std::string("invcoil")),
        material_(e.program, e.session, "material", std::string("material")) {
    // Length factor first, weight factor second, both 1 until a units row says otherwise. Values
    // already there come from an earlier slice and must not be reset.
    if (run_.values.size() < 2) run_.values = {1, 1};
  }

  bool ok() const { return coils_.ok() && material_.ok(); }

  ActionRows rows() {
    // The callbacks hold a pointer to this object, so the result may be used only while the
    // CoilRun lives.
    ActionRows r{.processing = "Processing Coils Import File", .exists = 10133, .added = 10134, .unknown = 10135, .sql_kind = "Coil"};
    r.own = [this] { return units_row(); };
    r.find = [this] { return coils_->seek(T(f("invcoil"))); };
    r.shown = [this] { return text::trim(f("invcoil")); };
    // Also reached by a change whose coil does not exist, hence the test of the action letter,
    // which decides how blank cost and weight are stored.
    r.add = [this] { add(text::upper(text::trim(f("action_"))) == "A"); };
    // For a coil that was appended before an interruption: only its movement and its material are
    // still completed.
    r.added_before = [this] { add(text::upper(text::trim(f("action_"))) == "A", true); };
    r.change = [this] { change(); };
    r.remove = [this] { remove(); };
    r.before = [this] { return before(); };
    // Has to run before change() and remove(), which take the old amounts from `stored_` and not
    // from the table.
    r.with_before = [this](const std::string& kept, bool settling) { stored_ = stored_of(kept), settling_ = settling; };
    return r;
  }

 private:
  std::string f(const char* field) { return in_.field(field).asText(); }
  bool blank(const char* field) { return text::trim(f(field)).empty(); }
  double number(const char* field) { return expr::valText(text::trim(f(field))); }
  double length_factor() const { return run_.values[0]; }
  double weight_factor() const { return run_.values[1]; }
  // Lengths are stored converted: 10 in the row with a factor of 0.5 becomes 5.
  double length(const char* field) { return number(field) * length_factor(); }
  // The file names the description `desc_`, the table `desc`.
  std::string text_of(const char* field) { return text::trim(f(std::string(field) == "desc" ? "desc_" : field)); }

  // A row whose description starts with "UNITS=" in any letter case is no coil. "UNITS=0.5" sets
  // the length factor 0.5 for the rows after it, and true tells the caller that the row is used
  // up.
  bool units_row() {
    const std::string desc = text::trim(f("desc_"));
    if (text::upper(desc.substr(0, 6)) != "UNITS=") return false;
    run_.values[0] = expr::valText(desc.substr(6));
    // Set anew each time, so a second units row outside the band brings the weight factor back to
    // 1.
    run_.values[1] = length_factor() >= kBandLow && length_factor() <= kBandHigh ? kBandWeightFactor : 1;
    return true;
  }

  // The note of a row: the time of its movement and the coil as found (the current record).
  std::string before() {
    const DateTime now = e_.program.clock->now();
    std::vector<std::string> v{note_text(Date{now.jd}), frame::time_text(now)};
    // The current record counts only if it really is the coil of the row; otherwise the note holds
    // just date and time.
    if (!coils_->eof() && coils_->recno() > 0 && text::trim(coils_->field("invcoil").asText()) == text::trim(f("invcoil"))) {
      for (const char* name : kLengths) v.push_back(expr::fixedText(coils_->field(name).asNumber(), 3));
      for (const char* name : {"status", "material", "heatnbr"}) v.push_back(text::trim(coils_->field(name).asText()));
      v.push_back(expr::fixedText(coils_->field("weight").asNumber(), 2));
      v.push_back(expr::fixedText(coils_->field("cost_lb").asNumber(), 2));
    }
    return note_of(v);
  }
  // Must match the order written by before(): date and time at 0 and 1, lengths at 2 to 6, status,
  // material and heat number at 7 to 9, weight and cost at 10 and 11. A note of fewer than 12
  // values leaves the coil's part at zero.
  static Stored stored_of(const std::string& kept) {
    const std::vector<std::string> v = note_values(kept);
    Stored s;
    if (v.size() >= 2) s.date = note_date(v[0]), s.time = v[1];
    if (v.size() >= 12) {
      for (size_t i = 0; i < 5; ++i) s.lengths[i] = expr::valText(v[2 + i]);
      s.status = v[7], s.material = v[8], s.heatnbr = v[9];
      s.weight = expr::valText(v[10]), s.cost_lb = expr::valText(v[11]);
    }
    return s;
  }

  Material material_of(const std::string& code) {
    if (text::trim(code).empty() || !material_->seek(T(code))) return {};
    return {material_->field("width").asNumber(), material_->field("cost_lb").asNumber(), material_->field("lb_ft").asNumber()};
  }

  // The derived values of the row.
  struct Derived {
    Material material;
    double lb_ft, cost_lb, weight;
  };
  // Fills gaps from the material. Start 100 and weight 250 give 2.5 a unit of length; with no
  // weight in the row and 2.5 in the material, the weight becomes 100 * 2.5 = 250.
  Derived derived() {
    Derived d{material_of(f("material")), 0, 0, 0};
    const double start = number("l_start") * length_factor(), weight = number("weight") * weight_factor();
    // Without a start length there is nothing to divide by, and 0 makes chosen_lb_ft() turn to the
    // material.
    const double row_lb_ft = number("l_start") > 0 ? weight / start : 0;
    d.lb_ft = chosen_lb_ft(row_lb_ft, d.material.lb_ft);
    d.cost_lb = chosen_cost(number("cost_lb"), d.material.cost_lb);
    d.weight = number("weight") > 0 ? weight : start * d.lb_ft;
    return d;
  }

  // The movement, unless a run cut short by a kill has recorded it already.
  void history(const std::string& material, const std::string& heatnbr, const std::string& status, const Material& m,
               double lb_ft, double cost_lb, const double (&amounts)[5]) {
    if (!e_.track.TrackCoils || !history_) return;
    link::CoilMove move;
    // Taken from the note and not from the clock, so that a repeated row describes the same
    // movement and `held_` can recognise it.
    move.date = stored_.date;
    move.time = stored_.time;
    move.invcoil = text::trim(f("invcoil"));
    move.coilmatl = material;
    move.matlwidth = m.width;
    move.lb_ft = lb_ft;
    move.cost_lb = cost_lb;
    move.heatnbr = heatnbr;
    // The history gets all five amounts multiplied by 12: a length of 100 is passed on as 1200.
    move.startlngth = amounts[0] * 12;
    move.used = amounts[1] * 12;
    move.scrap = amounts[2] * 12;
    move.exmptscrap = amounts[3] * 12;
    move.oth_adjst = amounts[4] * 12;
    move.status = status;
    move.order = "Coil Import";
    // The question whether the movement exists is asked only while settling; a row on its first
    // pass records it directly.
    if (!(settling_ && held_ && held_(e_, move))) history_(e_, move);
    // The callbacks may have selected another area, so the work table is made current again.
    e_.session.select(in_.number());
  }

  // False (and the row refused) when a number column holds no number (an XML value too wide
  // for its text comes as asterisks) or a value does not fit its field of `coils`.
  bool fits(const FieldValues& v) {
    for (const char* name : kNumbers)
      if (const std::string t = text::trim(f(name)); !number_text(t)) {
        run_.refuse(e_, in_, "coil " + text::trim(f("invcoil")), "\"" + t + "\", which is no number, in field " + name);
        return false;
      }
    table::Table& t = coils_->table();
    for (const auto& [name, value] : v) {
      if (value.type() != 'N') continue;
      try {
        // Serves as a trial: the result is not used, only the exception for a value that does not
        // fit. The coil is still unchanged at this point, so a refused row leaves no partial data.
        t.normalize(t.fieldIndex(name), value);
      } catch (const XbaseError&) {
        run_.refuse(e_, in_, "coil " + text::trim(f("invcoil")),
                    "the value " + expr::fixedText(value.asNumber(), 3) + " does not fit field " + name);
        return false;
      }
    }
    return true;
  }

  // A coil added (`already`: by the row in flight before a kill, which is finished).
  void add(bool by_add, bool already = false) {
    const Derived d = derived();
    // A change that has to add stores what the row says of price and weight.
    const double cost = by_add || !blank("cost_lb") ? d.cost_lb : 0;
    const double weight = by_add || !blank("weight") ? d.weight : 0;
    // The coil number is the cleaned one that process_coilin left in the row, the same text the
    // seek uses.
    FieldValues v{{"invcoil", T(f("invcoil"))}, {"datein", Value::date(coil_date(f("datein")))},
                  {"dateout", Value::date(coil_date(f("dateout")))}, {"cost_lb", N(cost)}, {"weight", N(weight)},
                  {"lstatus", Value::logical(text::upper(text::trim(f("status"))) == "C")},
                  {"imp_date", Value::dateTime(e_.program.clock->now())}};
    for (const char* name : kLengths) v.emplace_back(name, N(length(name)));
    for (const char* name : kTexts) v.emplace_back(name, T(text_of(name)));
    // A coil appended before the interruption must not be appended a second time, so both the
    // check and the write are skipped.
    if (!already) {
      if (!fits(v)) return;
      coils_->append(v);
    }
    double amounts[5];
    // A new coil starts from nothing, so its full lengths are the movement. The cost passed on is
    // the derived one, even where a change with a blank cost stored 0.
    for (size_t i = 0; i < 5; ++i) amounts[i] = length(kLengths[i]);
    history(text_of("material"), text_of("heatnbr"), text::trim(f("status")), d.material, d.lb_ft, d.cost_lb, amounts);
    new_material();
  }

  // Writes only the columns the row fills; a blank one leaves the stored value alone.
  void change() {
    const Derived d = derived();
    FieldValues v;
    double amounts[5] = {};
    for (size_t i = 0; i < 5; ++i)
      if (!blank(kLengths[i])) {
        // The movement is the difference from the note: 40 used before and 55 in the row give 15.
        // Measured against the table, a row repeated after its write would give 0 and lose the
        // movement.
        amounts[i] = length(kLengths[i]) - stored_.lengths[i];
        v.emplace_back(kLengths[i], N(length(kLengths[i])));
      }
    for (const char* name : kTexts)
      if (!text_of(name).empty()) v.emplace_back(name, T(text_of(name)));
    for (const char* name : {"datein", "dateout"})
      if (!blank(name)) v.emplace_back(name, Value::date(coil_date(f(name))));
    if (!blank("cost_lb")) v.emplace_back("cost_lb", N(d.cost_lb));
    if (!blank("weight")) v.emplace_back("weight", N(d.weight));
    const bool status_changed = !blank("status") && text::trim(f("status")) != stored_.status;
    // A blank status keeps the old one, so that the closed flag below and the movement still get
    // the status in force.
    const std::string status = blank("status") ? stored_.status : text::trim(f("status"));
    v.emplace_back("lstatus", Value::logical(text::upper(status) == "C"));
    if (!fits(v)) return;
    coils_->replace(v);
    // A changed description or price alone is no movement; the status or one of the five lengths
    // has to differ.
    const bool moved = status_changed || std::any_of(std::begin(amounts), std::end(amounts), [](double a) { return a != 0; });
    if (moved)
      history(text::trim(coils_->field("material").asText()), text::trim(coils_->field("heatnbr").asText()), status,
              d.material, d.lb_ft, coils_->field("cost_lb").asNumber(), amounts);
    new_material();
  }

  void remove() {
    const Material m = material_of(f("material"));
    const double start = stored_.lengths[0];
    const double lb_ft = chosen_lb_ft(start > 0 ? stored_.weight / start : 0, m.lb_ft);
    double amounts[5];
    // Takes the whole coil out again: a stored start of 100 is recorded as -100.
    for (size_t i = 0; i < 5; ++i) amounts[i] = -stored_.lengths[i];
    // The movement first: a row cut short after it finds the coil still there and does not
    // record it again; cut short after the delete, it has both.
    const uint32_t at = coils_->recno();
    history(stored_.material, stored_.heatnbr, "D", m, lb_ft, chosen_cost(stored_.cost_lb, m.cost_lb), amounts);
    // Recording the movement may have moved the table, and the deletion must hit this coil.
    coils_->go(at);
    coils_->deleteRecord();
  }

  // Runs after the coil is written. The seek prevents duplicates: when two rows bring the same
  // unknown code, the second finds the material the first one added.
  void new_material() {
    const std::string code = f("material");
    if (!add_material_ || text::trim(code).empty() || material_->seek(T(code))) return;
    material_->append({{"material", T(code)}, {"descript", T("NEW MATERIAL FROM COIL IMPORT")}});
  }

  link::vycomm& e_;
  table::WorkArea& in_;
  RowRun& run_;
  bool add_material_;
  const CoilHistory& history_;
  const CoilHistoryHeld& held_;
  frame::TableUse coils_, material_;
  // Belongs to the row in hand and is replaced through `with_before`, together with the flag
  // below.
  Stored stored_;
  bool settling_ = false;
};

}  // namespace

// Reads month/day/year; anything not of that form gives an empty date. Two-digit years from 80
// belong to the 1900s, the others to the 2000s: "3/15/80" is 1980, "3/15/79" is 2079.
Date coil_date(const std::string& text) {
  const std::string t = text::trim(text);
  int m = 0, d = 0, y = 0;
  char s1 = 0, s2 = 0;
  // Five conversions are needed, three numbers and two separators, so "3/15" is refused.
  if (t.empty() || std::sscanf(t.c_str(), "%d%c%d%c%d", &m, &s1, &d, &s2, &y) != 5 || s1 != '/' || s2 != '/') return {};
  if (y < 100) y += y >= 80 ? 1900 : 2000;
  return Date::fromYmd(y, m, d);
}

bool process_coilin(link::vycomm& e, table::WorkArea& coilin, RowRun& run, bool add_material,
                    const CoilHistory& history, const CoilHistoryHeld& held) {
  // Must come before the loop below: it rewrites key columns, and under an index on them a changed
  // record could move and be skipped or met twice.
  coilin.setOrder("");
  // Only at the start of the table, so later slices do not clean again. Coil and material codes
  // have to be clean before the first seek with them.
  if (run.next == 1)
    for (coilin.goTop(); !coilin.eof(); coilin.skip())
      coilin.replace({{"invcoil", T(clean_key(coilin.field("invcoil").asText(), kCoilWidth))},
                      {"material", T(clean_key(coilin.field("material").asText(), kMaterialWidth))}});
  if (coilin.recordCount() == 0) return true;
  CoilRun coils(e, coilin, run, add_material, history, held);
  if (!coils.ok()) return true;
  // Opening the tables of the CoilRun may have changed the selected area.
  e.session.select(coilin.number());
  return apply_action_rows(e, coilin, coils.rows(), run);
}

void process_coilin(link::vycomm& e, table::WorkArea& coilin, bool from_sql, bool add_material,
                    const CoilHistory& history, const CoilHistoryHeld& held, Journal* journal, int stage) {
  process_all(e, coilin,
              [&](link::vycomm& en, table::WorkArea& w, RowRun& r) { return process_coilin(en, w, r, add_material, history, held); },
              from_sql, journal, stage);
}

void register_coil_import(link::JobRegistry& jobs, CoilHistory history, std::chrono::milliseconds settle,
                          CoilHistoryHeld held) {
  // Each column is listed with what its text must hold. Only the other adjustment may be negative;
  // the remaining lengths, weight and cost may not.
  ImportEntry entry{"coilin", "CoilIn.del", "Parsing Coils Import File", "Processing Coils Import File", "COI", "",
                    "CoilTaken.lst", "CoilErr.Del",
                    {{"invcoil", Holds::Key}, {"datein", Holds::Date}, {"dateout", Holds::Date},
                     {"l_start", Holds::NotNegative}, {"l_used", Holds::NotNegative},
                     {"nex_scrap", Holds::NotNegative}, {"ex_scrap", Holds::NotNegative},
                     {"oth_adjst", Holds::Number}, {"weight", Holds::NotNegative}, {"cost_lb", Holds::NotNegative}},
                    "desc_"};
  register_import_entry(jobs, "parse_coilin_file", std::move(entry),
                        [history, held](link::vycomm& e, table::WorkArea& work, RowRun& run) {
                          // Read on each call, so the setting is not fixed at registration.
                          return process_coilin(e, work, run, ini_on(e.program, "VyCommon", "AddCoilMaterial"),
                                                history, held);
                        },
                        settle);
}

}  // namespace vy::imports
