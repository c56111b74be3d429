/*
 * Finds a job by name and runs it; run gives false for an unknown name, answer gives nullopt.
 */
#include "link/jobs.h"

namespace vy::link {

bool JobRegistry::run(vycomm& engine, const std::string& name, const JobArgs& args) const {
  // Told before the lookup, so names with no job are seen too; answer reports registered names
  // only.
  if (observer) observer(name, args);
  const auto it = jobs_.find(name);
  return it != jobs_.end() && it->second(engine, args);
}

std::optional<std::string> JobRegistry::answer(vycomm& engine, const std::string& name, const JobArgs& args) const {
  const auto it = answers_.find(name);
  if (it == answers_.end()) return std::nullopt;
  if (observer) observer(name, args);
  return it->second(engine, args);
}

}  // namespace vy::link
