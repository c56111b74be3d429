#include "frame/syscomponents.h"

namespace vy::frame {

namespace {

Lines skipped(const std::string& what, DateTime now) {
  return {"Skipped on this system = " + date_text(now) + " at " + time_text(now), what, kDashes, " "};
}

}  // namespace

int check4regprog(const ErrorLog& log, const std::string& file, DateTime now) {
  log.append(skipped("Component registration of " + file + " (no system folder or component registry here)", now));
  return 1;
}

void movesysfiles(const ErrorLog& log, DateTime now) {
  log.append(skipped("Data folder tidy and component copy to the system folder (no system folder here)", now));
}

}  // namespace vy::frame
