/*
 * Checks a coil number against the SQL data source and, from level 2.07 up, answers the controller
 * about it. check_coil_sql connects, has the setup verified if the host does not yet hold it as
 * verified, lets lookup_number give the number to search for and lookup_coil fetch the row, and
 * drops the connection before any exchange with the controller. Failures on the data source side
 * end early with result 7, 8 or 9; otherwise the row's values go down one of two paths chosen by
 * level.
 */
#include <cmath>
#include <cstdio>

#include "frame/units.h"
#include "orders/fields.h"
#include "platform/expr/expression.h"
#include "platform/text/text.h"
#include "sql/methods.h"
#include "sql/names.h"

namespace vy::sql {

namespace {

// The macro sees the loaded coil number as COILNUMBER and nothing else: no fields, no
// tables, only the restricted language's pure functions.
class MacroContext : public expr::EmptyContext {
 public:
  explicit MacroContext(std::string coil) : coil_(std::move(coil)) {}
  int resolveField(std::string_view alias, std::string_view name) override {
    return alias.empty() && text::upper(name) == "COILNUMBER" ? 0 : -1;
  }
  Value fieldValue(int) override { return Value::text(coil_); }

 private:
  std::string coil_;
};

constexpr size_t kMacroLimit = 254;

// Reads the first row only. No configured name, no such column, no row and NULL all give an empty
// text.
std::string cell(const Rows& r, const std::string& column) {
  const int i = column.empty() ? -1 : r.column(column);
  if (i < 0 || r.rows.empty() || !r.rows[0][static_cast<size_t>(i)]) return {};
  return *r.rows[0][static_cast<size_t>(i)];
}

// Four decimals, at most 8 characters, leading blanks removed.
std::string weight_text(double w) {
  char buf[32];
  // 1.25 gives 1.2500 and 999.999 gives 999.9990, just 8 characters; 1000 would need 9 and loses
  // its last decimal.
  std::snprintf(buf, sizeof buf, "%8.4f", w);
  std::string s = buf;
  if (s.size() > 8) s.resize(8);
  return text::trim(s);
}

}  // namespace

// Without a macro the trimmed coil is itself the number. nullopt covers a macro that is too long,
// throws, or gives null or something other than text.
std::optional<std::string> SqlMethods::lookup_number(const std::string& macro, const std::string& coil) {
  if (macro.empty()) return text::trim(coil);
  if (macro.size() > kMacroLimit) return std::nullopt;
  try {
    MacroContext ctx(coil);
    const Value v = expr::Expression::compileRestricted(macro, ctx).evaluate(ctx);
    if (!v.isText() || v.isNull()) return std::nullopt;
    return text::trim(v.asText());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Outcome<Rows> SqlMethods::lookup_coil(Connection& c, const CoilSetup& setup, const std::string& number) {
  const link::Configuration& cfg = host_.cfg();
  const Dialect& d = c.dialect();
  if (unused(cfg.coildata)) {
    const std::string want = text::trim(cfg.getcoildata);
    if (plain_name(want))
      if (auto procs = c.procedures(); std::holds_alternative<std::vector<std::string>>(procs))
        for (const std::string& p : std::get<0>(procs))
          if (text::upper(p) == text::upper(want)) return c.execute(call_text(d, p, 1), {number});
    // Also reached when the name is not plain or the list of procedures could not be had.
    return Failure{SQL_ERROR, {{"", want + " is not a procedure of the data source", 0}}};
  }
  auto tables = c.tables();
  if (auto* f = std::get_if<Failure>(&tables)) return *f;
  const auto table = plain_name(text::rtrim(cfg.coildata)) ? find_table(std::get<0>(tables), cfg.coildata) : std::nullopt;
  if (!table) return Failure{SQL_ERROR, {{"", cfg.coildata + " is not a table of the data source", 0}}};
  auto columns = c.columns(*table);
  if (auto* f = std::get_if<Failure>(&columns)) return *f;
  const auto& cols = std::get<0>(columns);
  const ColumnInfo* coil = find_column(cols, setup.coil_field);
  // No configured branch means no branch condition, but a configured column that is absent is an
  // error, since leaving it out could match coils of other branches.
  const ColumnInfo* branch = setup.branch_field.empty() ? nullptr : find_column(cols, setup.branch_field);
  if (!coil || (!setup.branch_field.empty() && !branch))
    return Failure{SQL_ERROR, {{"", "a coil column of coil_verify.ini is not a column of " + *table, 0}}};
  std::string select = "SELECT * FROM " + quoted(d, *table) + " WHERE " + quoted(d, coil->name) + " = ?";
  std::vector<Param> params = {number};
  if (branch) {
    select += " AND " + quoted(d, branch->name) + " = ?";
    params.push_back(setup.branch_name);
  }
  return c.execute(select, params);
}

CoilOutcome SqlMethods::check_coil_sql(CoilSite& site, const CoilCheck& in) {
  CoilOutcome out;
  const link::Configuration& cfg = host_.cfg();
  const std::string coil = text::trim(in.coil);
  const bool in_use = site.in_use_elsewhere(coil);
  const std::string dsn = text::trim(cfg.coilsql.systemdsn);
  ActivityKeep keep(host_);
  // Adds the in-use message after all others; result 10 is set only when nothing else has claimed
  // the result.
  auto finish = [&]() -> CoilOutcome& {
    if (in_use) {
      out.messages.push_back({10330, {coil}});
      if (out.result == 0) out.result = 10;
    }
    return out;
  };

  auto c = connect(Role::Coil, "Connecting to SQL Server data source " + dsn + " for verifying coil");
  bool& verified = host_.verified(Role::Coil);
  if (c && !verified) {
    // This connection is let go first; verifysqlcoilsetup leaves its own in coil_connection, which
    // is taken over for the query. `verified` refers to the host's flag, so later checks skip this
    // step while it is true.
    c.reset();
    verified = verifysqlcoilsetup(true);
    c = std::move(coil_connection);
    coil_connection.reset();
  }
  if (!c) {
    out.messages.push_back({10297, {coil}});
    out.result = 7;
    return finish();
  }
  if (!verified) {
    out.messages.push_back({10299, {coil}});
    out.result = 9;
    return finish();
  }

  const CoilSetup setup = read_coil_setup(host_.settings(), host_.datadir());
  const auto number = lookup_number(setup.macro, coil);
  host_.activity("Querying SQL Server data source " + dsn + " for coil " + number.value_or(coil));
  // A missing number becomes a Failure so that it ends as result 8 like a failed query; past that
  // return `number` has a value.
  auto looked = number ? lookup_coil(*c, setup, *number)
                       : Outcome<Rows>(Failure{SQL_ERROR, {{"", "CoilNumberMacro did not give a coil number", 0}}});
  c.reset();
  if (auto* f = std::get_if<Failure>(&looked)) {
    log_failure(coilsqlerror, "The select for a coil record was not successful", *f);
    out.messages.push_back({10298, {coil}});
    out.result = 8;
    return finish();
  }
  const Rows& rows = std::get<Rows>(looked);
  // A procedure may return any row, so the row's own coil field must equal the number searched
  // for, trailing blanks aside.
  const bool found = !rows.rows.empty() && text::rtrim(cell(rows, setup.coil_field)) == text::rtrim(*number);
  // Nothing is taken from a row of another coil.
  const std::string material = found ? text::trim(cell(rows, setup.material_field)) : "";
  const std::string status = found && !setup.status_field.empty() ? cell(rows, setup.status_field) : "I";
  double lbft = found ? std::strtod(cell(rows, setup.lbft_field).c_str(), nullptr) : 0;
  const double remaining = found ? std::strtod(cell(rows, setup.remaining_field).c_str(), nullptr) : 0;
  const std::string heat = found ? cell(rows, setup.heat_field) : "";

  if (in.level < 2.07) {
    if (!found) {
      out.messages.push_back({10109, {coil}});
      out.result = 2;
    } else if (text::rtrim(material) != text::rtrim(in.order_material)) {
      const bool sub = site.substitute(material, text::trim(in.order_material));
      out.messages.push_back({sub ? 10100 : 10108, {material, coil, text::trim(in.order_material)}});
      out.result = sub ? 6 : 1;
    }
    out.curmater = material;
  } else {
    // Keeps the source's weight within the 8 characters of weight_text.
    if (lbft >= 1000) lbft = 999.999;
    bool problem = false, current = false, locked = false;
    std::string controller_material;
    if (!site.lock(true)) {
      out.result = 3;
      problem = true;
    } else {
      locked = true;
      if (auto reply = site.transmit("CL"); !reply) {
        problem = true;
      } else {
        const orders::CurrentCoil running = orders::current_coil(*reply);
        controller_material = running.material;
        current = running.coil == coil;
      }
    }
    if (!problem && !site.offline()) {
      std::string answer;
      if (found && current) {
        // The site's weight fills in only when no weight column is configured; a zero from a
        // configured column stands.
        if (lbft == 0 && setup.lbft_field.empty()) lbft = site.material_lbft(material);
        // The remaining length outranks the status: with both columns configured, 0 remaining
        // gives 4 whatever the status says. With neither, the code is 0.
        const int code = !setup.remaining_field.empty() ? (remaining > 0 ? 0 : 4)
                         : !setup.status_field.empty() ? (text::rtrim(status) == "C" ? 4 : 0)
                                                       : 0;
        out.result = code;
        // Material STEEL with weight 1.25 gives VSTEEL$1.2500$ from level 3.18 up and VSTEEL$
        // below it.
        answer = code == 0 ? "V" + material + "$" + (in.level >= 3.18 ? weight_text(lbft) + "$" : "") : "I";
      } else if (current) {
        out.result = 2;
        answer = "I";
      } else {
        // The controller is running another coil, so no answer is sent; this is not a problem, and
        // the check still ends as cleared.
        out.result = 5;
      }
      if (current) {
        std::string letter;
        // Stops at the first reply whose third character is 0, 1, 2 or 8; other or absent replies
        // are tried again. Only 0 passes, and ending without a letter fails like the rest.
        for (int i = 0; i < kValidationTries && letter.empty() && !site.offline(); ++i) {
          const auto reply = site.transmit("C" + answer);
          const std::string l = reply && reply->size() > 2 ? reply->substr(2, 1) : "";
          if (l == "0" || l == "1" || l == "2" || l == "8") letter = l;
        }
        if (letter != "0") {
          problem = true;
          current = false;
          if (letter == "1") locked = false;  // the controller holds no lock to release
        }
      }
    } else {
      problem = true;
    }
    // Comes after the last transmit, on each path that still holds the lock, problem or not.
    if (locked) site.lock(false);

    if (!problem) {
      out.cleared = true;
      if (found) out.curmater = material;
      else if (current) out.curmater = controller_material;
      if (found && current) {
        const auto [to_run, scheduled] = site.lengths(material);
        // In the plant's long unit (feet, or metres when metric), as the controller's own check.
        const Settings& units = host_.settings();
        const std::vector<std::string> params = {coil, material, format_ft(units, remaining, 9, 3),
                                                 text::trim(format_ft(units, to_run, 20, 3)),
                                                 text::trim(format_ft(units, scheduled, 20, 3))};
        if (out.result == 0 && !in.disable_coil_ok) out.messages.push_back({10199, params});
        if (out.result == 4) out.messages.push_back({10200, params});
      } else if (current) {
        out.messages.push_back({10109, {coil, "SQL"}});
      }
    } else {
      out.pending = true;
    }
  }
  // A retry adds no history, nor do the early returns above. For a coil that was not found,
  // material and heat are empty.
  if (!in.retry) out.history = CoilOutcome::History{material, heat, lbft};
  return finish();
}

}  // namespace vy::sql
