#include "imports/coilimport.h"

#include <algorithm>
#include <cstdio>

#include "frame/tables.h"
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
double chosen_lb_ft(double row, double material) { return chosen(row, 1000, material, 999.999); }
double chosen_cost(double row, double material) { return chosen(row, 10000, material, 9999.99); }

struct Material {
  double width = 0, cost_lb = 0, lb_ft = 0;
};

// The five lengths of a coil, in the order of the table.
const char* const kLengths[] = {"l_start", "l_used", "nex_scrap", "ex_scrap", "oth_adjst"};
const char* const kTexts[] = {"desc", "status", "vendor", "material", "heatnbr", "vendcode", "purchord", "storloc"};

class CoilRun {
 public:
  CoilRun(link::vycomm& e, table::WorkArea& in, bool add_material, const CoilHistory& history)
      : e_(e), in_(in), add_material_(add_material), history_(history),
        coils_(e.program, e.session, "coils", std::string("invcoil")),
        material_(e.program, e.session, "material", std::string("material")) {}

  bool ok() const { return coils_.ok() && material_.ok(); }

  ActionRows rows() {
    ActionRows r{.processing = "Processing Coils Import File", .exists = 10133, .added = 10134, .unknown = 10135, .sql_kind = "Coil"};
    r.own = [this] { return units_row(); };
    r.find = [this] { return coils_->seek(T(f("invcoil"))); };
    r.shown = [this] { return text::trim(f("invcoil")); };
    r.add = [this] { add(text::upper(text::trim(f("action_"))) == "A"); };
    r.change = [this] { change(); };
    r.remove = [this] { remove(); };
    return r;
  }

 private:
  std::string f(const char* field) { return in_.field(field).asText(); }
  bool blank(const char* field) { return text::trim(f(field)).empty(); }
  double number(const char* field) { return expr::valText(text::trim(f(field))); }
  double length(const char* field) { return number(field) * length_factor_; }
  // The file names the description `desc_`, the table `desc`.
  std::string text_of(const char* field) { return text::trim(f(std::string(field) == "desc" ? "desc_" : field)); }

  bool units_row() {
    const std::string desc = text::trim(f("desc_"));
    if (text::upper(desc.substr(0, 6)) != "UNITS=") return false;
    length_factor_ = expr::valText(desc.substr(6));
    weight_factor_ = length_factor_ >= kBandLow && length_factor_ <= kBandHigh ? kBandWeightFactor : 1;
    return true;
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
  Derived derived() {
    Derived d{material_of(f("material")), 0, 0, 0};
    const double start = number("l_start") * length_factor_, weight = number("weight") * weight_factor_;
    const double row_lb_ft = number("l_start") > 0 ? weight / start : 0;
    d.lb_ft = chosen_lb_ft(row_lb_ft, d.material.lb_ft);
    d.cost_lb = chosen_cost(number("cost_lb"), d.material.cost_lb);
    d.weight = number("weight") > 0 ? weight : start * d.lb_ft;
    return d;
  }

  void history(const std::string& status, const Material& m, double lb_ft, double cost_lb, const double (&amounts)[5]) {
    if (!e_.track.TrackCoils || !history_) return;
    production::CoilMove move;
    move.invcoil = text::trim(coils_->field("invcoil").asText());
    move.coilmatl = text::trim(coils_->field("material").asText());
    move.matlwidth = m.width;
    move.lb_ft = lb_ft;
    move.cost_lb = cost_lb;
    move.heatnbr = text::trim(coils_->field("heatnbr").asText());
    move.startlngth = amounts[0] * 12;
    move.used = amounts[1] * 12;
    move.scrap = amounts[2] * 12;
    move.exmptscrap = amounts[3] * 12;
    move.oth_adjst = amounts[4] * 12;
    move.status = status;
    move.order = "Coil Import";
    history_(e_, move);
    e_.session.select(in_.number());
  }

  void add(bool by_add) {
    const Derived d = derived();
    // A change that has to add stores what the row says of price and weight.
    const double cost = by_add || !blank("cost_lb") ? d.cost_lb : 0;
    const double weight = by_add || !blank("weight") ? d.weight : 0;
    FieldValues v{{"invcoil", T(f("invcoil"))}, {"datein", Value::date(coil_date(f("datein")))},
                  {"dateout", Value::date(coil_date(f("dateout")))}, {"cost_lb", N(cost)}, {"weight", N(weight)},
                  {"lstatus", Value::logical(text::upper(text::trim(f("status"))) == "C")},
                  {"imp_date", Value::dateTime(e_.program.clock->now())}};
    for (const char* name : kLengths) v.emplace_back(name, N(length(name)));
    for (const char* name : kTexts) v.emplace_back(name, T(text_of(name)));
    coils_->append(v);
    double amounts[5];
    for (size_t i = 0; i < 5; ++i) amounts[i] = length(kLengths[i]);
    history(text::trim(f("status")), d.material, d.lb_ft, d.cost_lb, amounts);
    new_material();
  }

  void change() {
    const Derived d = derived();
    FieldValues v;
    double amounts[5] = {};
    for (size_t i = 0; i < 5; ++i)
      if (!blank(kLengths[i])) {
        amounts[i] = length(kLengths[i]) - coils_->field(kLengths[i]).asNumber();
        v.emplace_back(kLengths[i], N(length(kLengths[i])));
      }
    for (const char* name : kTexts)
      if (!text_of(name).empty()) v.emplace_back(name, T(text_of(name)));
    for (const char* name : {"datein", "dateout"})
      if (!blank(name)) v.emplace_back(name, Value::date(coil_date(f(name))));
    if (!blank("cost_lb")) v.emplace_back("cost_lb", N(d.cost_lb));
    if (!blank("weight")) v.emplace_back("weight", N(d.weight));
    const std::string stored = text::trim(coils_->field("status").asText());
    const bool status_changed = !blank("status") && text::trim(f("status")) != stored;
    const std::string status = blank("status") ? stored : text::trim(f("status"));
    v.emplace_back("lstatus", Value::logical(text::upper(status) == "C"));
    coils_->replace(v);
    const bool moved = status_changed || std::any_of(std::begin(amounts), std::end(amounts), [](double a) { return a != 0; });
    if (moved) history(status, d.material, d.lb_ft, coils_->field("cost_lb").asNumber(), amounts);
    new_material();
  }

  void remove() {
    const Material m = material_of(f("material"));
    const double start = coils_->field("l_start").asNumber();
    const double lb_ft = chosen_lb_ft(start > 0 ? coils_->field("weight").asNumber() / start : 0, m.lb_ft);
    double amounts[5];
    for (size_t i = 0; i < 5; ++i) amounts[i] = -coils_->field(kLengths[i]).asNumber();
    history("D", m, lb_ft, chosen_cost(coils_->field("cost_lb").asNumber(), m.cost_lb), amounts);
    coils_->deleteRecord();
  }

  void new_material() {
    const std::string code = f("material");
    if (!add_material_ || text::trim(code).empty() || material_->seek(T(code))) return;
    material_->append({{"material", T(code)}, {"descript", T("NEW MATERIAL FROM COIL IMPORT")}});
  }

  link::vycomm& e_;
  table::WorkArea& in_;
  bool add_material_;
  const CoilHistory& history_;
  frame::TableUse coils_, material_;
  double length_factor_ = 1, weight_factor_ = 1;
};

}  // namespace

Date coil_date(const std::string& text) {
  const std::string t = text::trim(text);
  int m = 0, d = 0, y = 0;
  char s1 = 0, s2 = 0;
  if (t.empty() || std::sscanf(t.c_str(), "%d%c%d%c%d", &m, &s1, &d, &s2, &y) != 5 || s1 != '/' || s2 != '/') return {};
  if (y < 100) y += y >= 80 ? 1900 : 2000;
  return Date::fromYmd(y, m, d);
}

void process_coilin(link::vycomm& e, table::WorkArea& coilin, bool from_sql, bool add_material,
                    const CoilHistory& history) {
  coilin.setOrder("");
  for (coilin.goTop(); !coilin.eof(); coilin.skip())
    coilin.replace({{"invcoil", T(clean_key(coilin.field("invcoil").asText(), kCoilWidth))},
                    {"material", T(clean_key(coilin.field("material").asText(), kMaterialWidth))}});
  if (coilin.recordCount() == 0) return;
  CoilRun run(e, coilin, add_material, history);
  if (!run.ok()) return;
  e.session.select(coilin.number());
  apply_action_rows(e, coilin, run.rows(), from_sql);
}

void register_coil_import(link::JobRegistry& jobs, CoilHistory history, std::chrono::milliseconds settle) {
  register_import_entry(jobs, "parse_coilin_file",
                        ImportEntry{"coilin", "CoilIn.del", "Parsing Coils Import File", "Processing Coils Import File", "COI"},
                        [history](link::vycomm& e, table::WorkArea& work, bool sql) {
                          process_coilin(e, work, sql, ini_on(e.program, "VyCommon", "AddCoilMaterial"), history);
                        },
                        settle);
}

}  // namespace vy::imports
