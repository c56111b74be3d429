// The registry of the tick's jobs that other subsystems do.
//
// The tick calls every job by name with its arguments; the subsystem that does the work
// registers it under that name when the program wires the engine together, so this layer
// never includes them. A name with nothing registered is a step that does nothing yet.
// A job's result is read only where the tick uses it (the SQL set-up checks).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vy::link {

class vycomm;

using JobArgs = std::vector<std::string>;
using Job = std::function<bool(vycomm&, const JobArgs&)>;

class JobRegistry {
 public:
  void add(const std::string& name, Job job) { jobs_[name] = std::move(job); }
  void remove(const std::string& name) { jobs_.erase(name); }
  bool has(const std::string& name) const { return jobs_.count(name) != 0; }
  // Runs the job; false when none is registered under the name.
  bool run(vycomm& engine, const std::string& name, const JobArgs& args = {}) const;
  // Called for every name the engine runs, before its job (tests record the order by it).
  std::function<void(const std::string&, const JobArgs&)> observer;

 private:
  std::map<std::string, Job> jobs_;
};

}  // namespace vy::link
