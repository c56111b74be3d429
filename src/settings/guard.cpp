#include "settings/guard.h"

#include "platform/expr/error.h"

namespace vy::settings {

bool guarded(StatementGuard* guard, int line, const std::string& statement, const std::function<void()>& step) {
  if (!guard) {
    step();
    return true;
  }
  return guard->run(line, statement, step);
}

bool guardedOpen(StatementGuard* guard, int line, const std::string& statement, const std::function<void()>& open) {
  std::optional<XbaseError> fault;
  const bool ran = guarded(guard, line, statement, [&] {
    fault.reset();
    try {
      open();
    } catch (const XbaseError& e) {
      const int c = e.code();
      if (c == err::kAccessDenied || c == err::kFileInUseByOther || c == err::kFileInUse)
        throw XbaseError(err::kAccessDenied, e.item(), e.what());
      fault = e;  // the table's own fault: the caller's to read, not the handler's
    }
  });
  if (fault) throw *fault;
  return ran;
}

}  // namespace vy::settings
