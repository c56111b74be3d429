// The SQL coil check's controller dialogue and local look-ups, and its input and outcome.
// The engine provides the site over its transmit and tables; tests script it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vy::sql {

class CoilSite {
 public:
  virtual ~CoilSite() = default;
  // Locks or unlocks the controller's coil area; true when the controller confirmed.
  virtual bool lock(bool on) = 0;
  // One exchange: the reply with its unit id, or nullopt after a link error.
  virtual std::optional<std::string> transmit(const std::string& command) = 0;
  // The controller's error count has reached its limit.
  virtual bool offline() const = 0;
  // Another controller's `poll` row holds the coil.
  virtual bool in_use_elsewhere(const std::string& coil) = 0;
  // `matloptn` lists the coil's material as a substitute for the order's.
  virtual bool substitute(const std::string& coil_material, const std::string& order_material) = 0;
  // The weight per foot of a material (`material`), and the feet to run and scheduled of it.
  virtual double material_lbft(const std::string& material) = 0;
  virtual std::pair<double, double> lengths(const std::string& material) = 0;
};

struct CoilCheck {
  std::string coil, order_material;
  bool retry = false;
  double level = 0;               // the controller's interface level
  bool disable_coil_ok = false;   // Vy_Comm Disable_Coil_OK "TRUE"
};

struct CoilOutcome {
  int result = 0;
  bool pending = false;  // the dialogue did not finish: the coil waits for the retry
  bool cleared = false;  // the pending coil is done with
  std::optional<std::string> curmater;  // the controller's material, when it changes
  struct History {
    std::string coilmatl, heatnbr;
    double lb_ft = 0;
  };
  std::optional<History> history;  // for a first check's history row
  // Messages for the controller and the list: number and parameters.
  std::vector<std::pair<int, std::vector<std::string>>> messages;
};

// Validation answers the controller repeats before the check gives up and leaves it pending.
constexpr int kValidationTries = 5;

}  // namespace vy::sql
