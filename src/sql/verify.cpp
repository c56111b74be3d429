#include "platform/text/text.h"
#include "settings/settings.h"
#include "sql/coilsetup.h"
#include "sql/methods.h"
#include "sql/names.h"

namespace vy::sql {

namespace {

using link::Configuration;
using Names = std::vector<std::string>;

// A name counts as used twice when another entry of the list is the same whole name; names
// not in use never clash.
bool used_in(const std::string& name, const Names& list) {
  if (unused(name)) return false;
  const std::string want = text::upper(text::trim(name));
  for (const std::string& n : list)
    if (!unused(n) && text::upper(text::trim(n)) == want) return true;
  return false;
}

struct VerifyKind {
  std::string Configuration::*table;
  std::string Configuration::*get;
  std::string Configuration::*set;
  const char* columns;
};
// In the verifier's order: order, bundle, part, customer, coil, material, product code.
const VerifyKind kVerifyKinds[] = {
    {&Configuration::orderinfile, &Configuration::getorderin, &Configuration::setorderin,
     ":ORDER_:MATERIAL:PCODE:QTY:LENGTH:OPTION_:ITEM_ID:ACTION_:SQLSEQNCE:SQLSTATUS:"},
    {&Configuration::bundleinfile, &Configuration::getbundlein, &Configuration::setbundlein,
     ":ORDER_:MATERIAL:PCODE:BUNDLE:SQLSTATUS:"},
    {&Configuration::partinfile, &Configuration::getpartin, &Configuration::setpartin,
     ":PART_NUM:LENGTH:OPTION_:TOOL:REFERENCE:OFFSET:SQLSTATUS:"},
    {&Configuration::customerinfile, &Configuration::getcustin, &Configuration::setcustin,
     ":ACTION_:CUSTCODE:NAME:SQLSTATUS:"},
    {&Configuration::coilinfile, &Configuration::getcoilin, &Configuration::setcoilin, ":ACTION_:INVCOIL:SQLSTATUS:"},
    {&Configuration::materialinfile, &Configuration::getmaterialin, &Configuration::setmaterialin,
     ":ACTION_:MATERIAL:SQLSTATUS:"},
    {&Configuration::pcodeinfile, &Configuration::getpcodein, &Configuration::setpcodein,
     ":ACTION_:MACHINE:PCODE:SQLSTATUS:"},
};

const char* kExportColumns =
    ":TYPE:REASON:DATE_:TIME_:PRODDATE:SHIFT:MACHINE:ORDER_:MATERIAL:PCODE:BUNDLE:QTY:LENGTH:OPTION_:TOTLENGTH:"
    "FOOTAGE:INVCOIL:CODE_TYPE:CODE_VAL:CODE_DESC:CODE_EXMPT:DURATION:EMPLOY_ID:NAME:ITEM_ID:PLANTNAME:";

using Member = std::string Configuration::* VerifyKind::*;
constexpr Member kTable = &VerifyKind::table, kGet = &VerifyKind::get, kSet = &VerifyKind::set;

// One name of every import kind (its table, get or set procedure), leaving out `skip`.
Names import_names(const Configuration& c, Member member, const VerifyKind* skip = nullptr) {
  Names out;
  for (const VerifyKind& k : kVerifyKinds)
    if (&k != skip) out.push_back(c.*(k.*member));
  return out;
}

Names plus(Names a, const Names& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

bool SqlMethods::check_procedure_name(const std::string& name) {
  if (plain_name(text::trim(name))) return true;
  host_.warn(15217, {name});
  return false;
}

std::optional<std::string> SqlMethods::table_of(const Names& tables, const std::string& name, const std::string& dsn) {
  if (!plain_name(text::rtrim(name))) {
    host_.warn(15217, {name});
    return std::nullopt;
  }
  auto found = find_table(tables, name);
  if (!found) host_.warn(15211, {name, dsn});
  return found;
}

bool SqlMethods::verifysqlfields(Connection& c, const std::string& table, const std::string& list, int retries) {
  auto cols = c.columns(table);
  for (int i = 0; i < retries && (std::holds_alternative<Failure>(cols) || std::get<0>(cols).empty()); ++i)
    cols = c.columns(table);
  if (std::holds_alternative<Failure>(cols) || std::get<0>(cols).empty()) {
    host_.warn(15209, {table});
    return false;
  }
  const auto& columns = std::get<0>(cols);
  size_t at = 1;
  while (at < list.size()) {
    const size_t end = list.find(':', at);
    if (end == std::string::npos) break;
    const std::string name = list.substr(at, end - at);
    if (!find_column(columns, name)) {
      host_.warn(15210, {name, table});
      return false;
    }
    at = end + 1;
  }
  return true;
}

bool SqlMethods::verify_common(Role role, const std::string& dsn,
                               const std::function<bool(Connection&, const Names&)>& checks,
                               const std::string& activity, bool leave_connected) {
  ActivityKeep keep(host_);
  auto c = connect(role, activity);
  if (!c) {
    host_.warn(15206, {dsn});
    return false;
  }
  auto tables = c->tables();
  if (std::holds_alternative<Failure>(tables) || std::get<0>(tables).empty()) {
    host_.warn(15208, {dsn});
    return false;
  }
  const bool passed = checks(*c, std::get<0>(tables));
  if (leave_connected) coil_connection = std::move(*c);
  return passed;
}

bool SqlMethods::verifysqlimpsetup() {
  const Configuration& cfg = host_.cfg();
  const std::string dsn = text::trim(cfg.importsql.systemdsn);
  auto checks = [&](Connection& c, const Names& tables) {
    const std::string plant = text::trim(cfg.importsqlplant).empty() ? "" : "SQLPLANT:";
    for (const VerifyKind& k : kVerifyKinds) {
      const std::string& name = cfg.*k.table;
      if (unused(name)) continue;
      Names others = plus(import_names(cfg, kTable, &k), {cfg.exportfile, cfg.webexportfile});
      if (used_in(name, others)) {
        host_.warn(15207, {name});
        return false;
      }
      const auto table = table_of(tables, name, dsn);
      if (!table || !verifysqlfields(c, *table, k.columns + plant)) return false;
    }
    const Names exports_get = {cfg.getprodout, cfg.webgetprodout}, exports_set = {cfg.setprodout, cfg.websetprodout};
    for (const VerifyKind& k : kVerifyKinds) {
      const std::string& get = cfg.*k.get;
      if (unused(get)) continue;
      if (!check_procedure_name(get)) return false;
      const int failure = unused(cfg.*k.set) ? 15213
                          : used_in(get, plus(import_names(cfg, kGet, &k), exports_get))   ? 15207
                          : used_in(get, plus(import_names(cfg, kSet), exports_set))        ? 15214
                                                                                              : 0;
      if (failure) {
        host_.warn(failure, {get});
        return false;
      }
    }
    for (const VerifyKind& k : kVerifyKinds) {
      const std::string& set = cfg.*k.set;
      if (unused(set)) continue;
      if (!check_procedure_name(set)) return false;
      const int failure = unused(cfg.*k.get) ? 15215
                          : used_in(set, plus(import_names(cfg, kSet, &k), exports_set))   ? 15207
                          : used_in(set, plus(import_names(cfg, kGet), exports_get))        ? 15216
                                                                                              : 0;
      if (failure) {
        host_.warn(failure, {set});
        return false;
      }
    }
    return true;
  };
  return verify_common(Role::Import, dsn, checks, "Connecting to SQL Server data source " + dsn + " for import data",
                       false);
}

bool SqlMethods::verifysqlexpsetup(bool web) {
  const Configuration& cfg = host_.cfg();
  const link::SqlSource& source = web ? cfg.webexportsql : cfg.exportsql;
  const std::string dsn = text::trim(source.systemdsn);
  const std::string& table = web ? cfg.webexportfile : cfg.exportfile;
  const std::string& get = web ? cfg.webgetprodout : cfg.getprodout;
  const std::string& set = web ? cfg.websetprodout : cfg.setprodout;
  const std::string& other_table = web ? cfg.exportfile : cfg.webexportfile;
  const std::string& other_get = web ? cfg.getprodout : cfg.webgetprodout;
  const std::string& other_set = web ? cfg.setprodout : cfg.websetprodout;
  auto checks = [&](Connection& c, const Names& tables) {
    if (!unused(table)) {
      if (used_in(table, plus(import_names(cfg, kTable), {other_table}))) {
        host_.warn(15207, {table});
        return false;
      }
      const auto found = table_of(tables, table, dsn);
      if (!found || !verifysqlfields(c, *found, kExportColumns)) return false;
    }
    const Names gets = import_names(cfg, kGet), sets = import_names(cfg, kSet);
    if (!unused(get)) {
      if (!check_procedure_name(get)) return false;
      const int failure = unused(set)                                    ? 15213
                          : used_in(get, plus(gets, {other_get}))        ? 15207
                          : used_in(get, plus(sets, {set, other_set}))   ? 15214
                                                                         : 0;
      if (failure) {
        host_.warn(failure, {get});
        return false;
      }
    }
    if (!unused(set)) {
      if (!check_procedure_name(set)) return false;
      const int failure = unused(get)                                    ? 15215
                          : used_in(set, plus(sets, {other_set}))        ? 15207
                          : used_in(set, plus(gets, {get, other_get}))   ? 15216
                                                                         : 0;
      if (failure) {
        host_.warn(failure, {set});
        return false;
      }
    }
    return true;
  };
  return verify_common(web ? Role::Web : Role::Export, dsn, checks,
                       "Connecting to SQL Server data source " + dsn + " for export data", false);
}

bool SqlMethods::verifysqlcoilsetup(bool leave_connected) {
  const Configuration& cfg = host_.cfg();
  const std::string dsn = text::trim(cfg.coilsql.systemdsn);
  coil_connection.reset();
  auto checks = [&](Connection& c, const Names& tables) {
    if (unused(cfg.coildata) && unused(cfg.getcoildata)) {
      // Nothing to look coils up in: a procedure named NONE is never called.
      host_.warn(15218, {dsn});
      return false;
    }
    if (!unused(cfg.coildata)) {
      Names others = plus(import_names(cfg, kTable), {cfg.exportfile, cfg.webexportfile});
      if (used_in(cfg.coildata, others)) {
        host_.warn(15207, {cfg.coildata});
        return false;
      }
      const auto table = table_of(tables, cfg.coildata, dsn);
      if (!table) return false;
      const CoilSetup setup = read_coil_setup(host_.settings(), host_.datadir());
      // A branch column without the branch to look for fails quietly.
      if (!setup.branch_field.empty() && setup.branch_name.empty()) return false;
      if (!verifysqlfields(c, *table, setup.required_columns())) return false;
    }
    if (!unused(cfg.getcoildata)) {
      if (!check_procedure_name(cfg.getcoildata)) return false;
      const int failure =
          used_in(cfg.getcoildata, plus(import_names(cfg, kGet), {cfg.getprodout, cfg.webgetprodout}))
              ? 15207
          : used_in(cfg.getcoildata, plus(import_names(cfg, kSet), {cfg.setprodout, cfg.websetprodout}))
              ? 15214
              : 0;
      if (failure) {
        host_.warn(failure, {cfg.getcoildata});
        return false;
      }
    }
    return true;
  };
  return verify_common(Role::Coil, dsn, checks, {}, leave_connected);
}

}  // namespace vy::sql
