#include "sql/sqljobs.h"

#include <map>
#include <memory>

#include "link/vycomm.h"
#include "sql/enginecoil.h"
#include "sql/methods.h"

namespace vy::sql {

namespace {

class EngineHost : public SqlHost {
 public:
  explicit EngineHost(link::vycomm& e) : e_(e) {}
  const link::Configuration& cfg() const override { return e_.cfg; }
  void warn(int message, const std::vector<std::string>& params) override {
    e_.display_message("Warning", false, true, 0, message, params);
  }
  void warn_text(const std::string& text) override { e_.display_message("Warning", text); }
  void activity(const std::string& text) override { e_.updatevalue(text); }
  std::string activity_text() const override { return e_.activity(); }
  void restore_activity(const std::string& text) override { e_.restorevalue(text); }
  std::string datadir() const override { return e_.program.datadir; }
  DateTime now() const override { return e_.program.clock->now(); }
  const Settings& settings() const override { return e_.settings; }
  bool& verified(Role role) override {
    switch (role) {
      case Role::Import: return e_.sqlimpverified;
      case Role::Export: return e_.sqlexpverified;
      case Role::Web: return e_.websqlexpverified;
      case Role::Coil: break;
    }
    return e_.sqlcoilverified;
  }
  std::string variant() const override { return e_.program.mvarver; }

 private:
  link::vycomm& e_;
};

bool flag(const link::JobArgs& args) { return !args.empty() && args[0] == "T"; }

}  // namespace

struct SqlExchange::Engine {
  explicit Engine(link::vycomm& e) : host(e), methods(host) {}
  EngineHost host;
  SqlMethods methods;
};

SqlExchange::~SqlExchange() = default;

SqlMethods& SqlExchange::methods(link::vycomm& e) {
  auto& slot = engines_[&e];
  if (!slot) slot = std::make_unique<Engine>(e);
  return slot->methods;
}

CoilOutcome SqlExchange::check_coil_sql(link::vycomm& e, double machine, const std::string& coil,
                                        const std::string& order_material, bool retry) {
  return sql::check_coil_sql(e, methods(e), machine, coil, order_material, retry);
}

std::shared_ptr<SqlExchange> register_sql_jobs(link::JobRegistry& jobs) {
  auto exchange = std::make_shared<SqlExchange>();
  auto engine_methods = [exchange](link::vycomm& e) -> SqlMethods& { return exchange->methods(e); };
  jobs.add("verifysqlimpsetup", [engine_methods](link::vycomm& e, const link::JobArgs&) { return engine_methods(e).verifysqlimpsetup(); });
  jobs.add("verifysqlexpsetup",
           [engine_methods](link::vycomm& e, const link::JobArgs& a) { return engine_methods(e).verifysqlexpsetup(flag(a)); });
  jobs.add("verifysqlcoilsetup",
           [engine_methods](link::vycomm& e, const link::JobArgs& a) { return engine_methods(e).verifysqlcoilsetup(flag(a)); });
  jobs.add("getsqlimportdata", [engine_methods](link::vycomm& e, const link::JobArgs&) {
    if (e.commgroup != "0") return false;
    engine_methods(e).getsqlimportdata();
    return true;
  });
  jobs.add("setsqlimportdata", [engine_methods](link::vycomm& e, const link::JobArgs& a) {
    std::set<uint32_t> set_aside;
    for (size_t i = 1; i < a.size(); ++i) set_aside.insert(static_cast<uint32_t>(std::strtoul(a[i].c_str(), nullptr, 10)));
    return !a.empty() && engine_methods(e).setsqlimportdata(a[0], set_aside);
  });
  jobs.add("exportsql", [engine_methods](link::vycomm& e, const link::JobArgs& a) {
    const PushResult r = engine_methods(e).export_role(flag(a));
    return r.ran && r.stuck == 0;
  });
  jobs.add("check_coil_sql", [exchange](link::vycomm& e, const link::JobArgs& a) {
    if (a.size() < 2) return false;
    return exchange->check_coil_sql(e, std::atof(a[0].c_str()), a[1], a.size() > 2 ? a[2] : "", a.size() > 3 && a[3] == "T")
               .result == 0;
  });
  return exchange;
}

}  // namespace vy::sql
