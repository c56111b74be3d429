#include "link/jobs.h"

namespace vy::link {

bool JobRegistry::run(vycomm& engine, const std::string& name, const JobArgs& args) const {
  if (observer) observer(name, args);
  const auto it = jobs_.find(name);
  return it != jobs_.end() && it->second(engine, args);
}

}  // namespace vy::link
