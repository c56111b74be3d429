#include "sql/sqljobs.h"

#include <map>
#include <memory>

#include "link/vycomm.h"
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

struct EngineSql {
  explicit EngineSql(link::vycomm& e) : host(e), methods(host) {}
  EngineHost host;
  SqlMethods methods;
};

// The engines of one registry, each with its exchange, made at its first job.
class Engines {
 public:
  SqlMethods& operator()(link::vycomm& e) {
    auto& slot = all_[&e];
    if (!slot) slot = std::make_unique<EngineSql>(e);
    return slot->methods;
  }

 private:
  std::map<link::vycomm*, std::unique_ptr<EngineSql>> all_;
};

bool flag(const link::JobArgs& args) { return !args.empty() && args[0] == "T"; }

}  // namespace

void register_sql_jobs(link::JobRegistry& jobs) {
  auto engine_methods = [all = std::make_shared<Engines>()](link::vycomm& e) -> SqlMethods& { return (*all)(e); };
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
    return !a.empty() && engine_methods(e).setsqlimportdata(a[0]);
  });
  jobs.add("exportsql", [engine_methods](link::vycomm& e, const link::JobArgs& a) {
    const PushResult r = engine_methods(e).export_role(flag(a));
    return r.ran && r.stuck == 0;
  });
}

}  // namespace vy::sql
