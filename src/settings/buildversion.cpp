#include "settings/buildversion.h"

#include "platform/expr/error.h"
#include "platform/expr/expression.h"

namespace vy::settings {

namespace {

class VersionContext : public expr::EmptyContext {
 public:
  explicit VersionContext(const BuildVersion& v) : v_(v) {}
  std::optional<Value> variable(std::string_view name) override {
    if (name == "MSTDVER") return Value::text(v_.mstdver);
    if (name == "MCVER") return Value::text(v_.mcver);
    if (name == "MVARVER") return Value::text(v_.mvarver);
    if (name == "MSTDDATE") return Value::text(v_.mstddate);
    return std::nullopt;
  }

 private:
  const BuildVersion& v_;
};

}  // namespace

std::optional<bool> version_condition(const std::string& condition, const BuildVersion& version) {
  if (condition.empty()) return true;
  VersionContext ctx(version);
  try {
    const Value v = expr::evaluate(condition, ctx);
    if (v.type() == 'L' && !v.isNull()) return v.asLogical();
  } catch (const XbaseError&) {
  }
  return std::nullopt;
}

}  // namespace vy::settings
