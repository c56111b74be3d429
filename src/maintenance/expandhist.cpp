/*
 * Fills the derived fields of old production history rows in place. All lookup tables are loaded
 * into maps before the first row is touched, so a table that fails to open leaves the rows
 * unchanged. Each row then goes through numbered steps that read what earlier steps wrote,
 * followed by the target speed; a last pass over all rows in machine and time order sets the
 * change flags. The steps share a pointer to the current row and reach fields through column
 * places resolved once, so reordering steps or moving that pointer changes results.
 */
#include "maintenance/expandhist.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <numeric>

#include "frame/folder.h"
#include "platform/expr/error.h"
#include "platform/expr/format.h"
#include "platform/table/table.h"
#include "platform/text/text.h"

namespace vy::maintenance {

// Only the wanted name is upper-cased, so the names in fields must already be upper case to match.
// A missing column gives -1, which the accessors of Expansion treat as blank on reading and ignore
// on writing.
int HistRows::col(std::string_view name) const {
  const std::string want = text::upper(std::string(name));
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == want) return static_cast<int>(i);
  return -1;
}

std::string trimmed(const Value& v) { return v.isNull() ? std::string() : text::trim(v.asText()); }

double val(std::string_view text) { return expr::valText(text); }
double numeric(const Value& v) { return v.isNumeric() ? v.asNumber() : val(trimmed(v)); }

// Quantity times length, doubled for option "A" with a nonzero pattern, and cut to a whole number
// for levels below 3.03. Quantity 3 and length 10.25 give 30 at version "3.02" but 30.75 at
// "3.03". A blank version gives 0.
double produced_length(const std::string& version, double qty, double length, const std::string& option,
                       double pattern) {
  if (text::trim(version).empty()) return 0;
  const std::string level_part = version.substr(0, version.find('$'));
  double level = 0;
  if (std::count(level_part.begin(), level_part.end(), '.') == 1) {
    level = val(level_part);
  } else {
    // With two or more periods only the text before the second one counts: "3.02.1" gives level
    // 3.02. With no period at all the level stays 0, so the length is cut to a whole number.
    const size_t first = version.find('.');
    const size_t second = first == std::string::npos ? first : version.find('.', first + 1);
    if (second != std::string::npos) level = val(version.substr(0, second));
  }
  double made = qty * length * (text::trim(option) == "A" && pattern != 0 ? 2 : 1);
  // The small offsets absorb binary rounding: a level that should equal 3.03 is not taken as
  // lower, and a product of 29.9999999999 is cut to 30, not 29.
  if (level + 1e-9 < 3.03) made = std::trunc(made + (made >= 0 ? 1e-9 : -1e-9));
  return made;
}

namespace {

using table::Table;

// Every row of a lookup table, read shared. A table that cannot be opened is no empty table:
// its error goes to the conversion, which names it and leaves the file as it was.
void each_row(Env& env, const std::string& name, const std::function<void(Table&, const std::string&)>& f) {
  const std::string path = frame::resolve(env.p.datadir, name + ".dbf");
  std::unique_ptr<Table> t;
  try {
    t = Table::open(path, {.readOnly = true, .withoutIndex = true});
  } catch (const XbaseError& e) {
    throw XbaseError(e.code(), e.item(), "the lookup table " + name + " cannot be opened: " + e.what());
  }
  std::string rec;
  // Rows arrive in record order, which is why emplace in the loaders keeps the first undeleted row
  // of a duplicate key.
  for (uint32_t r = 1; r <= t->recordCount() && t->read(r, rec); ++r)
    if (!Table::deleted(rec)) f(*t, rec);
}

// A column the table lacks gives a null value instead of an error, and text_of turns that into
// empty text.
Value field(Table& t, const std::string& rec, const char* name) {
  const int i = t.fieldIndex(name);
  return i < 0 ? Value() : t.value(rec, i);
}
std::string text_of(Table& t, const std::string& rec, const char* name) { return trimmed(field(t, rec, name)); }
double number_of(Table& t, const std::string& rec, const char* name) { return field(t, rec, name).asNumber(); }

// A code's key: the code right-aligned in `width`, after the work group (10 wide) in
// work-group mode.
std::string code_key(bool by_group, const std::string& group, double code, int width) {
  std::string key = expr::strText(code, width, 0);
  if (!by_group) return key;
  std::string g = text::trim(group);
  // Group "PRESS" with code 7 and width 2 gives "PRESS", five blanks, then " 7". Longer groups are
  // cut to ten characters, so the code starts at the same place in every group key.
  g.resize(std::max<size_t>(g.size(), 10), ' ');
  return g.substr(0, 10) + key;
}

struct Reason {
  double code = 0;
  std::string text, resp;
  bool exempt = false;
};

// Holds everything the steps look up, filled once by load. The keys must be built the same way
// here and in the steps that search them, including the widths given to code_key.
struct Lookups {
  std::map<long, std::pair<std::string, std::string>> poll;  // machine -> machdesc, wrkgroup
  bool delay_by_group = false, scrap_by_group = false;
  std::map<std::string, Reason> delay, scrap;
  std::vector<Reason> delays;  // in table order, for the default delay
  struct Coil {
    double cost_lb, weight, l_start;
  };
  std::map<std::string, Coil> coils;
  struct Material {
    double lb_ft, cost_lb, width;
  };
  std::map<std::string, Material> material;
  std::map<long, std::string> employee;
  std::map<std::string, double> machid;                       // STR(machine,3)+pcode -> machid
  std::map<double, std::vector<std::pair<double, double>>> speeds;  // machid -> length, ft_minutes
  size_t speed_rows = 0;
};

Lookups load(Env& env) {
  Lookups l;
  each_row(env, "poll", [&](Table& t, const std::string& r) {
    l.poll.emplace(std::lround(number_of(t, r, "MACHINE")),
                   std::make_pair(text_of(t, r, "MACHDESC"), field(t, r, "WRKGROUP").asText()));
  });
  const auto reasons = [&](const char* table, const char* code, const char* desc, int width, bool& by_group,
                           std::map<std::string, Reason>& into, std::vector<Reason>* all) {
    struct Raw {
      Reason reason;
      std::string group;
    };
    // Rows are collected first because the key format depends on the whole table: it is known only
    // after the last row has been seen.
    std::vector<Raw> raw;
    each_row(env, table, [&](Table& t, const std::string& r) {
      raw.push_back({{number_of(t, r, code), field(t, r, desc).asText(), field(t, r, "RESPTYPE").asText(),
                      field(t, r, "EXEMPT").asLogical()},
                     text_of(t, r, "WRKGROUP")});
    });
    // A single row with a work group switches the whole table to group keys. Rows without a group
    // are then keyed under ten blanks, so they match only history rows whose own group is blank.
    by_group = std::any_of(raw.begin(), raw.end(), [](const Raw& x) { return !x.group.empty(); });
    for (const Raw& x : raw) {
      into.emplace(code_key(by_group, x.group, x.reason.code, width), x.reason);  // the first row of a key
      if (all) all->push_back(x.reason);
    }
  };
  // The widths 2 and 3 must equal those passed to find in the delay and scrap steps, or no code
  // would be found.
  reasons("delay", "DEL_CODE", "DEL_REASON", 2, l.delay_by_group, l.delay, &l.delays);
  reasons("scrcode", "SCRCODE", "SCRDESC", 3, l.scrap_by_group, l.scrap, nullptr);
  each_row(env, "coils", [&](Table& t, const std::string& r) {
    l.coils.emplace(text_of(t, r, "INVCOIL"),
                    Lookups::Coil{number_of(t, r, "COST_LB"), number_of(t, r, "WEIGHT"), number_of(t, r, "L_START")});
  });
  each_row(env, "material", [&](Table& t, const std::string& r) {
    l.material.emplace(text_of(t, r, "MATERIAL"), Lookups::Material{number_of(t, r, "LB_FT"),
                                                                    number_of(t, r, "COST_LB"), number_of(t, r, "WIDTH")});
  });
  each_row(env, "employee", [&](Table& t, const std::string& r) {
    l.employee.emplace(std::lround(number_of(t, r, "EMPLOY_ID")), text_of(t, r, "NAME"));
  });
  each_row(env, "machine", [&](Table& t, const std::string& r) {
    l.machid.emplace(expr::strText(number_of(t, r, "MACHINE"), 3, 0) + text_of(t, r, "PCODE"),
                     number_of(t, r, "MACHID"));
  });
  each_row(env, "pcdelnth", [&](Table& t, const std::string& r) {
    ++l.speed_rows;
    l.speeds[number_of(t, r, "MACHID")].emplace_back(number_of(t, r, "LENGTH"), number_of(t, r, "FT_MINUTES"));
  });
  return l;
}

// The default delay of `DefaultDelayCode`: the delay row whose code, as text without blanks,
// equals the trimmed setting; none for "0" or a code the table lacks.
std::optional<Reason> default_delay(Env& env, const Lookups& l) {
  // The comparison is on text, so a setting of "7" finds code 7 while "07" finds nothing. The
  // first matching row in table order wins.
  const std::string wanted = text::trim(env.settings.get("VyCommon", "DefaultDelayCode", "0", "ini"));
  if (wanted == "0") return std::nullopt;
  for (const Reason& r : l.delays)
    if (text::trim(expr::strText(r.code, 10, 0)) == wanted) return r;
  return std::nullopt;
}

// Column places of the fields the steps use, and the row being worked on.
class Expansion {
 public:
  // Loading happens in the initializer list, so an exception from a lookup table leaves the
  // constructor before any row is changed.
  Expansion(Env& env, HistRows& rows, const std::string& name) : env_(env), rows_(rows), l_(load(env)) {
    for (auto& [c, n] : cols_) c = rows.col(n);
    default_ = default_delay(env, l_);
    company_ = env.settings.get("VyCommon", "CompanyName", "", "ini");
    // Year, month and day are taken at offsets 3, 7 and 9 of the name and the shift at offset 11.
    // A part the name is too short for becomes 0, and the shift becomes empty.
    const auto digits = [&](size_t at, size_t n) { return name.size() >= at + n ? std::atoi(name.substr(at, n).c_str()) : 0; };
    proddate_ = Date::fromYmd(digits(3, 4), digits(7, 2), digits(9, 2));
    shift_ = name.size() > 11 ? name.substr(11, 1) : "";
  }

  void run() {
    for (HistRow& row : rows_.rows) {
      row_ = &row;
      steps_1_to_25();
      target_speed();
    }
    // Needs every row finished first: it sorts by the padded time of step 1 and tests the lengths
    // of step 2 and the coil text of step 4.
    change_flags();
  }

 private:
  // Each enumerator is the index of its entry in cols_, so both lists must keep the same order. A
  // new field goes at the same position in both, before kCount, which sizes the array.
  enum C {
    kType, kReason, kDate, kTime, kMachine, kMachdesc, kWrkgroup, kDuration, kRuntime, kDowntime, kExemptime,
    kMachstatus, kProddate, kShift, kCodeType, kCodeExmpt, kCodeVal, kCodeDesc, kCodeResp, kOrder, kMaterial,
    kPcode, kQty, kLength, kPattern, kOption, kTotlength, kGood, kScrap, kExmptscrap, kReclaimed, kFootage,
    kInvcoil, kCoilmatl, kMatlwidth, kEmployId, kName, kCostLb, kLbFt, kVersion, kListtext, kPlantname,
    kPartNum, kActspeed, kTargspeed, kToolchg, kMatlchg, kCoilchg, kMatldev, kDelCode, kScrcode, kCount
  };
  std::pair<int, const char*> cols_[kCount] = {
      {0, "type"},      {0, "reason"},     {0, "date"},      {0, "time"},       {0, "machine"},   {0, "machdesc"},
      {0, "wrkgroup"},  {0, "duration"},   {0, "runtime"},   {0, "downtime"},   {0, "exemptime"}, {0, "machstatus"},
      {0, "proddate"},  {0, "shift"},      {0, "code_type"}, {0, "code_exmpt"}, {0, "code_val"},  {0, "code_desc"},
      {0, "code_resp"}, {0, "order"},      {0, "material"},  {0, "pcode"},      {0, "qty"},       {0, "length"},
      {0, "pattern"},   {0, "option"},     {0, "totlength"}, {0, "good"},       {0, "scrap"},     {0, "exmptscrap"},
      {0, "reclaimed"}, {0, "footage"},    {0, "invcoil"},   {0, "coilmatl"},   {0, "matlwidth"}, {0, "employ_id"},
      {0, "name"},      {0, "cost_lb"},    {0, "lb_ft"},     {0, "version"},    {0, "listtext"},  {0, "plantname"},
      {0, "part_num"},  {0, "actspeed"},   {0, "targspeed"}, {0, "toolchg"},    {0, "matlchg"},   {0, "coilchg"},
      {0, "matldev"},   {0, "del_code"},   {0, "scrcode"}};

  // Reads give a blank for a field the layout lacks; writes to one are dropped.
  const Value& at(C c) const {
    static const Value none;
    return cols_[c].first < 0 ? none : (*row_)[cols_[c].first];
  }
  std::string s(C c) const { return trimmed(at(c)); }
  double n(C c) const { return at(c).asNumber(); }
  // Only null and empty text count as blank. A numeric 0 is a value, so a code of 0 is still
  // looked up.
  bool blank(C c) const { return at(c).isNull() || (at(c).isText() && s(c).empty()); }
  void set(C c, const Value& v) {
    if (cols_[c].first >= 0) (*row_)[cols_[c].first] = v;
  }
  void set(C c, const std::string& t) { set(c, Value::text(t)); }
  void set(C c, const char* t) { set(c, Value::text(t)); }
  // A number as its field stores it, so later steps compare what the file would hold.
  void set(C c, double v) {
    // With two decimals, 1/3 is kept as 0.33; with none, 7.6 becomes 8. This matters for step 18,
    // which compares footage and produced length exactly.
    const int d = cols_[c].first < 0 ? 0 : rows_.fields[cols_[c].first].decimals;
    set(c, Value::number(std::round(v * std::pow(10.0, d)) / std::pow(10.0, d)));
  }
  bool type_in(const char* types) const {
    const std::string t = s(kType);
    return t.size() == 1 && std::string_view(types).find(t[0]) != std::string_view::npos;
  }
  bool is(C c, const char* t) const { return s(c) == t; }

  // In group mode the key uses the work group that step 1 copied from the poll table, so step 1
  // must run before any search. A null result means either a blank code or one the table lacks.
  const Reason* find(const std::map<std::string, Reason>& in, bool by_group, C code, int width) const {
    if (blank(code)) return nullptr;
    const auto it = in.find(code_key(by_group, at(kWrkgroup).asText(), n(code), width));
    return it == in.end() ? nullptr : &it->second;
  }

  void steps_1_to_25() {
    // 1: controller, file date and shift, plant, time as hh:mm:ss.
    const auto poll = l_.poll.find(std::lround(n(kMachine)));
    set(kMachdesc, poll == l_.poll.end() ? "" : poll->second.first);
    set(kWrkgroup, poll == l_.poll.end() ? "" : poll->second.second);
    set(kProddate, Value::date(proddate_));
    set(kShift, shift_);
    set(kPlantname, company_);
    std::string time = s(kTime);
    // Left-padding turns "7:05:00" into "07:05:00", so comparing times as text in change_flags
    // gives clock order. An empty time becomes eight zeros.
    if (time.size() < 8) time.insert(0, 8 - time.size(), '0');
    set(kTime, time);
    // 2: produced length where none is stored.
    if ((n(kFootage) > 0 || n(kQty) * n(kLength) != 0) && n(kTotlength) == 0)
      set(kTotlength, produced_length(at(kVersion).asText(), n(kQty), n(kLength), s(kOption), numeric(at(kPattern))));
    // 3: production and running end-of-shift rows.
    if (is(kType, "1") || (is(kType, "E") && is(kReason, "H"))) {
      set(kRuntime, n(kDuration));
      set(kDowntime, 0.0);
      set(kMachstatus, n(kDuration) > 0 ? "R" : "H");
      set(kPartNum, s(kListtext));
      set(kListtext, "");
    }
    // 4
    if (is(kCoilmatl, "NO COIL NBR")) set(kCoilmatl, "NO COIL MATCH");
    // Runs after step 3 on purpose of order: where the code type is "D" and the duration is not
    // zero, step 10 clears the run time that step 3 set.
    delay_steps();
    // 11
    if (type_in("23467T") || (is(kType, "E") && is(kReason, "R"))) set(kMachstatus, "H");
    material_steps();
    // Uses the produced length of step 2 to work out scrap, good length and actual speed.
    scrap_steps();
    // 24, 25: the operator's name.
    if (s(kName).empty()) {
      // An id without a named employee row is shown as the number itself, so 1204 gives "1204". A
      // blank id leaves the name empty.
      const auto e = blank(kEmployId) ? l_.employee.end() : l_.employee.find(std::lround(n(kEmployId)));
      if (e != l_.employee.end() && !e->second.empty()) set(kName, e->second);
      else if (!blank(kEmployId)) set(kName, text::trim(expr::strText(n(kEmployId), 7, 0)));
    }
  }

  void delay_steps() {
    if (!is(kCodeType, "D")) return;
    const Reason* d = find(l_.delay, l_.delay_by_group, kDelCode, 2);
    // True while the description still holds a number in place of a text. Only then is it
    // replaced: "12" becomes the reason's text, or "NOT FOUND 12" without a delay row, while a
    // description already in words is kept.
    const bool coded = val(s(kCodeDesc)) > 0;
    if (d) {  // 5
      set(kCodeExmpt, d->exempt ? "E" : "N");
      if (coded) set(kCodeDesc, d->text);
      set(kCodeResp, d->resp);
    } else if (coded) {  // 6
      set(kCodeDesc, "NOT FOUND " + s(kCodeDesc));
      set(kCodeExmpt, "N");
      set(kCodeResp, "0");
    }
    // 7: short stops, delay records of type "T" among them; 8: an end of shift.
    if (!is(kType, "E") && ((s(kCodeDesc).empty() && n(kDelCode) == 0) || is(kCodeDesc, "0"))) {
      set(kCodeDesc, "Short Stops");
      set(kCodeExmpt, "N");
      set(kCodeResp, "0");
    } else if (is(kType, "E") && is(kCodeDesc, "0")) {
      // Reached by an end-of-shift row whose description is "0"; that is not above zero, so steps
      // 5 and 6 left the description alone. The configured delay, if its code exists, replaces the
      // generic text.
      if (default_) {
        set(kCodeVal, default_->code);
        set(kCodeDesc, default_->text);
        set(kCodeExmpt, default_->exempt ? "E" : "N");
        set(kCodeResp, default_->resp);
      } else {
        set(kCodeDesc, "End of Shift");
        set(kCodeExmpt, "N");
        set(kCodeResp, "0");
      }
    }
    // Must come before step 10, which books the duration as down time for "N" and exempt time for
    // "E"; an empty flag would put it in neither.
    if (s(kCodeExmpt).empty()) set(kCodeExmpt, "N");  // 9
    if (n(kDuration) != 0) {                           // 10
      set(kDowntime, is(kCodeExmpt, "N") ? n(kDuration) : 0.0);
      set(kExemptime, is(kCodeExmpt, "E") ? n(kDuration) : 0.0);
      set(kRuntime, 0.0);
    }
  }

  void material_steps() {
    // The coil is applied before the material so that its figures win: steps 14 and 15 fill only
    // what is still 0. Cost and weight from a coil overwrite stored values.
    const auto coil = l_.coils.find(s(kInvcoil));
    if (coil != l_.coils.end()) {
      if (coil->second.cost_lb != 0) set(kCostLb, coil->second.cost_lb);                               // 12
      // Weight 5000 over a starting length of 2500 gives 2. Both must be positive, which also
      // rules out a division by zero.
      if (coil->second.weight > 0 && coil->second.l_start > 0) set(kLbFt, coil->second.weight / coil->second.l_start);  // 13
    }
    const auto m = l_.material.find(s(kMaterial));
    if (m == l_.material.end()) return;
    if (m->second.lb_ft != 0 && n(kLbFt) == 0) set(kLbFt, m->second.lb_ft);        // 14
    if (m->second.cost_lb != 0 && n(kCostLb) == 0) set(kCostLb, m->second.cost_lb);  // 15
    // Unlike the two steps before it, this replaces a width already stored whenever the material
    // has one.
    if (m->second.width != 0) set(kMatlwidth, m->second.width);                      // 16
  }

  void scrap_steps() {
    const bool production = is(kType, "1"), reclaim = is(kReason, "X");
    if (production && reclaim) {  // 17
      set(kCodeVal, 999.0);
      set(kCodeExmpt, "R");
      set(kCodeDesc, "Reclaimed Scrap");
      set(kReclaimed, n(kTotlength));
    }
    // A production row whose footage differs from its produced length becomes a scrap row, unless
    // it is reclaimed or already has a code type. It must precede steps 19 to 22, which act on
    // code type "S".
    if (production && n(kFootage) != n(kTotlength) && !reclaim && s(kCodeType).empty()) {  // 18
      set(kCodeType, "S");
      set(kCodeVal, 0.0);
    }
    if (is(kCodeType, "S") && !reclaim && !blank(kScrcode)) {
      // The search uses scrcode, but the text after a miss uses code_val: 45 gives "NOT FOUND 45",
      // and the 0 that step 18 writes gives "MANUAL SHEAR DEFAULT".
      if (const Reason* r = find(l_.scrap, l_.scrap_by_group, kScrcode, 3)) {  // 19
        set(kCodeExmpt, r->exempt ? "E" : "N");
        set(kCodeDesc, r->text);
        set(kCodeResp, r->resp);
      } else {  // 20
        set(kCodeDesc, n(kCodeVal) != 0 ? "NOT FOUND " + text::trim(expr::strText(n(kCodeVal), 10, 0))
                                        : std::string("MANUAL SHEAR DEFAULT"));
        set(kCodeExmpt, "N");
        set(kCodeResp, "0");
      }
    }
    // Rows with a blank scrap code skipped steps 19 and 20; without a flag here, step 22 would
    // count their difference in neither field.
    if (is(kCodeType, "S") && s(kCodeExmpt).empty()) set(kCodeExmpt, "N");  // 21
    if (is(kCodeType, "S") && n(kFootage) != 0 && !reclaim) {                // 22
      // Footage 1250 against a produced length of 1200 gives 50. The sign is kept, so a produced
      // length above the footage gives a negative amount.
      const double off = n(kFootage) - n(kTotlength);
      set(kScrap, is(kCodeExmpt, "N") ? off : 0.0);
      set(kExmptscrap, is(kCodeExmpt, "E") ? off : 0.0);
    }
    // A produced length of 1200 and a duration of 10 give a speed of 1200 / 12 / 10 = 10; a
    // duration of 0 gives 0 instead of a division by zero.
    if (production && !reclaim) {  // 23
      set(kGood, n(kTotlength));
      set(kActspeed, n(kDuration) > 0 ? n(kTotlength) / 12 / n(kDuration) : 0.0);
    }
  }

  // 27: the rate of the product code's speed row at the row's length, no interpolation.
  void target_speed() {
    if (l_.speed_rows == 0 || !is(kType, "1") || is(kReason, "X") || n(kTotlength) <= 0) return;
    const auto id = l_.machid.find(expr::strText(n(kMachine), 3, 0) + s(kPcode));
    if (id == l_.machid.end()) return;
    const auto speeds = l_.speeds.find(id->second);
    if (speeds == l_.speeds.end()) return;
    const double length = n(kLength);
    const std::pair<double, double>*low = nullptr, *high = nullptr;
    // Finds the nearest listed lengths at or below and at or above the row's. An exact match
    // serves as both, and the first of equal lengths is kept.
    for (const auto& e : speeds->second) {
      if (e.first <= length && (!low || e.first > low->first)) low = &e;
      if (e.first >= length && (!high || e.first < high->first)) high = &e;
    }
    const double lo = low ? low->second : 0, hi = high ? high->second : 0;
    // Leaves the field as it was when neither neighbour has a rate, whereas the last branch below
    // writes 0.
    if (lo == 0 && hi == 0) return;
    // With rates 50 at length 120 and 80 at 240, a length of 200 takes 50, 240 takes 80, 300 takes
    // 80, and 100 gets 0 because nothing listed is as short. A positive lo or hi implies its
    // pointer is set.
    if (lo > 0 && (hi == 0 || low->first == length)) set(kTargspeed, lo);
    else if (hi > 0 && high->first == length) set(kTargspeed, hi);
    else if (lo > 0 && hi > 0) set(kTargspeed, lo);
    else set(kTargspeed, 0.0);
  }

  // Padding to the field width keeps the joined key unambiguous: without it "AB" plus "C" would
  // equal "A" plus "BC".
  std::string padded(C c) const {
    std::string t = at(c).isNull() ? std::string() : at(c).asText();
    const int w = cols_[c].first < 0 ? 0 : rows_.fields[cols_[c].first].width;
    t.resize(std::max<size_t>(t.size(), static_cast<size_t>(w)), ' ');
    return t;
  }

  // 26: per controller, its production rows in machine, date and time order.
  void change_flags() {
    std::vector<size_t> order;
    for (size_t i = 0; i < rows_.rows.size(); ++i) {
      row_ = &rows_.rows[i];
      if (is(kType, "1") && (n(kFootage) != 0 || n(kTotlength) != 0)) order.push_back(i);
    }
    // Moves row_ as a side effect, so after the sort it points at an arbitrary row and the loop
    // below must set it again.
    const auto key = [&](size_t i) {
      row_ = &rows_.rows[i];
      return std::make_tuple(n(kMachine), at(kDate).asDate().jd, s(kTime));
    };
    // Stable, so rows with equal machine, date and time keep their order in the file.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
    double machine = -1;
    std::string material, pcode, coil, order_key;
    for (size_t i : order) {
      row_ = &rows_.rows[i];
      const std::string row_key = padded(kOrder) + padded(kMaterial) + padded(kPcode);
      // The first row of a controller only sets the values to compare with and gets no flags;
      // sorting by machine keeps each controller's rows together.
      if (n(kMachine) != machine) {
        machine = n(kMachine);
        material = s(kMaterial), pcode = s(kPcode), coil = s(kInvcoil), order_key = row_key;
        continue;
      }
      if (material.empty()) material = s(kMaterial);
      if (pcode.empty()) pcode = s(kPcode);
      if (coil.empty()) coil = s(kInvcoil);
      // Blanks neither count as a change nor replace the remembered value: A, blank, A flags
      // nothing, while A, blank, B flags the row with B.
      const auto changed = [](std::string& remembered, const std::string& now) {
        if (now == remembered || now.empty() || remembered.empty()) return false;
        remembered = now;
        return true;
      };
      const bool deviation_test = s(kMaterial) != s(kCoilmatl) && !s(kMaterial).empty() && !s(kCoilmatl).empty() &&
                                  s(kCoilmatl) != "NO COIL MATCH" && n(kTotlength) + n(kFootage) != 0;
      // Each call also updates its remembered value, so all three must run once per row, outside
      // any short-circuit.
      const bool matl = changed(material, s(kMaterial)), tool = changed(pcode, s(kPcode)),
                 coilchg = changed(coil, s(kInvcoil));
      bool dev = coilchg && deviation_test;
      // A mismatch is tested only where the coil or the order, material and product key changes,
      // so one long run is not flagged on every row. Unlike the tests above, this key also changes
      // when a field turns blank.
      if (row_key != order_key) {
        dev = dev || deviation_test;
        order_key = row_key;
      }
      if (matl) set(kMatlchg, 1.0);
      if (tool) set(kToolchg, 1.0);
      if (coilchg) set(kCoilchg, 1.0);
      if (dev) set(kMatldev, 1.0);
    }
  }

  Env& env_;
  HistRows& rows_;
  Lookups l_;
  std::optional<Reason> default_;
  std::string company_, shift_;
  Date proddate_;
  // Points into rows_.rows and must be set before any accessor is used; adding or removing rows
  // during a run could leave it dangling.
  HistRow* row_ = nullptr;
};

}  // namespace

void expandhist(Env& env, HistRows& rows, const std::string& name) { Expansion(env, rows, name).run(); }

}  // namespace vy::maintenance
