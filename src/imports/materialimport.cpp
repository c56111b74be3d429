/*
 * Applies rows of coil materials to the `material` table, one action a row, and corrects a new
 * material's thickness from its sheet gauge. The three-argument processor cleans the keys, opens
 * the target table and hands a set of callbacks to `apply_action_rows`, which drives them over the
 * work table. Both the registered file job and the direct call for a filled `imp_matl` go through
 * that processor, so rows from either source follow the same rules.
 */
#include "imports/materialimport.h"

#include "frame/tables.h"
#include "imports/orderrows.h"
#include "platform/text/text.h"

namespace vy::imports {

namespace {

struct Gauge {
  // Both bounds count as fitting. Neighbouring gauges overlap: 0.13 fits gauge 10 as well as gauge
  // 11.
  double low, high, standard;  // inches
};
// Gauges 4 to 30. The standards of 4 to 28 are the Manufacturers' Standard Gauge for sheet
// steel; 29 and 30 take the middle of their ranges, which hold no standard of that series.
constexpr Gauge kGauges[] = {
    {0.2152, 0.2332, 0.2242}, {0.2002, 0.2182, 0.2092}, {0.1853, 0.2033, 0.1943}, {0.1713, 0.1873, 0.1793},
    {0.1564, 0.1724, 0.1644}, {0.1415, 0.1575, 0.1495}, {0.1265, 0.1472, 0.1345}, {0.1116, 0.1323, 0.1196},
    {0.0966, 0.1174, 0.1046}, {0.0827, 0.1014, 0.0897}, {0.0677, 0.0865, 0.0747}, {0.0613, 0.0770, 0.0673},
    {0.0538, 0.0695, 0.0598}, {0.0478, 0.0625, 0.0538}, {0.0428, 0.0566, 0.0478}, {0.0378, 0.0506, 0.0418},
    {0.0329, 0.0436, 0.0359}, {0.0299, 0.0406, 0.0329}, {0.0269, 0.0376, 0.0299}, {0.0239, 0.0346, 0.0269},
    {0.0209, 0.0316, 0.0239}, {0.0179, 0.0287, 0.0209}, {0.0159, 0.0247, 0.0179}, {0.0144, 0.0232, 0.0164},
    {0.0129, 0.0217, 0.0149}, {0.0142, 0.0202, 0.0172}, {0.0127, 0.0187, 0.0157}};
// These must match the table above: entry 0 is gauge 4, and each whole gauge up to 30 has one
// entry.
constexpr int kFirstGauge = 4, kLastGauge = 30;

const std::vector<FieldMap> kFields = {
    {"material", "material", false}, {"gauge", "gauge", false},          {"thickness", "thickness", false},
    {"width", "width", false},       {"color", "color", false},          {"type", "type", false},
    {"cover", "cover", false},       {"descript", "descript", false},    {"lb_ft", "lb_ft", false},
    {"cost_lb", "cost_lb", false},   {"normlngth", "normlngth", false},  {"reorder", "reorder", false},
    {"blanksheet", "blanksheet", true}, {"blankmatl", "blankmatl", false}};
constexpr size_t kCodeWidth = 20;

}  // namespace

// Gauge 10 has the range 0.1265 to 0.1472: a thickness of 0.14 is kept, while 0 or 0.15 becomes
// 0.1345.
double thickness_by_gauge(double gauge, double thickness) {
  // This also guards the index below: a fractional gauge such as 10.5 has no entry, so its
  // thickness is returned as given.
  if (gauge < kFirstGauge || gauge > kLastGauge || gauge != static_cast<int>(gauge)) return thickness;
  const Gauge& g = kGauges[static_cast<int>(gauge) - kFirstGauge];
  // The table's bounds have four decimals, as the field has: compare at that precision.
  const auto at4 = [](double d) { return static_cast<long>(d * 10000 + (d < 0 ? -0.5 : 0.5)); };
  // Rounding to whole ten-thousandths keeps a binary fraction just under a bound from failing:
  // 0.1265 compares as 1265 on both sides.
  const bool fits = at4(thickness) >= at4(g.low) && at4(thickness) <= at4(g.high);
  return thickness != 0 && fits ? thickness : g.standard;
}

bool process_imp_matl(link::vycomm& e, table::WorkArea& imp_matl, RowRun& run) {
  // Without an index order, rewriting the key in the loop below cannot move a row and make the
  // walk miss or repeat others.
  imp_matl.setOrder("");
  // Done only while the run stands at its first row, so later slices don't repeat it. Every key is
  // cleaned before any lookup, so the seek and the added record use the same form.
  if (run.next == 1)
    for (imp_matl.goTop(); !imp_matl.eof(); imp_matl.skip())
      imp_matl.replace("material", Value::text(clean_key(imp_matl.field("material").asText(), kCodeWidth)));
  if (imp_matl.recordCount() == 0) return true;
  frame::TableUse material(e.program, e.session, "material", std::string("material"));
  if (!material.ok()) return true;
  // Read anew at each call, since the current row of `imp_matl` changes while the callbacks stay
  // the same.
  const auto code = [&] { return imp_matl.field("material").asText(); };
  const auto added = [&](bool by_gauge) {
    FieldValues v = values_of(imp_matl, kFields, true);
    const double gauge = imp_matl.field("gauge").asNumber();
    // Only the thickness among the collected values is replaced; the work row keeps what it was
    // given. A gauge of 0 leaves the thickness alone.
    if (by_gauge && gauge != 0)
      for (auto& [name, value] : v)
        if (name == "thickness") value = Value::number(thickness_by_gauge(gauge, value.asNumber()));
    material->append(v);
  };
  ActionRows rows{.processing = "Processing Material Import File", .exists = 10223, .added = 10224, .unknown = 10225, .sql_kind = "Material"};
  rows.find = [&] { return material->seek(Value::text(code())); };
  rows.shown = [&] { return text::trim(code()); };
  // A change that has to add keeps the thickness given.
  rows.add = [&] { added(text::upper(text::trim(imp_matl.field("action_").asText())) == "A"); };
  // Writes to the record `find` left current, so it relies on a successful seek for this row, as
  // does the delete below.
  rows.change = [&] { material->replace(values_of(imp_matl, kFields, false)); };
  rows.remove = [&] { material->deleteRecord(); };
  // The callbacks hold references to this call's locals, so `rows` must not outlive it; each slice
  // opens the table and builds them again.
  return apply_action_rows(e, imp_matl, rows, run);
}

void process_imp_matl(link::vycomm& e, table::WorkArea& imp_matl, bool from_sql, Journal* journal, int stage) {
  // The lambda picks the three-argument overload, which the bare name would leave ambiguous.
  process_all(e, imp_matl, [](link::vycomm& en, table::WorkArea& w, RowRun& r) { return process_imp_matl(en, w, r); },
              from_sql, journal, stage);
}

void register_material_import(link::JobRegistry& jobs, std::chrono::milliseconds settle) {
  register_import_entry(jobs, "parse_materialin_file",
                        ImportEntry{"imp_matl", "MaterialIn.del", "Parsing Material Import File",
                                    "Processing Material Import File", "MAT", "", "MatlTaken.lst", "MatlErr.Del",
                                    {{"material", Holds::Key}, {"gauge", Holds::NotNegative},
                                     {"thickness", Holds::NotNegative}, {"width", Holds::NotNegative},
                                     {"lb_ft", Holds::NotNegative}, {"cost_lb", Holds::NotNegative},
                                     {"normlngth", Holds::NotNegative}, {"reorder", Holds::NotNegative}}},
                        [](link::vycomm& e, table::WorkArea& work, RowRun& run) { return process_imp_matl(e, work, run); },
                        settle);
}

}  // namespace vy::imports
