// The coil areas of simulated controllers: per unit the coil it runs and its material, the
// coil-area lock ("CL+", "CL-"), the query of the current coil ("CL": coil$material$) and the
// validation answers "CV" (may run) and "CI" (may not), each answered with the 9-character
// reply (status, index, result: "0" taken, "1" the area was not locked). It records every
// coil command for the test to read back.
//
//   vy::sim::CoilMemory coils;
//   coils.load("01", "C100", "STEEL");
//   coils.refuse_locks("01", 2);   // the next two locks are refused
//   coils.attach(sim);
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "controller-sim/controller_sim.h"

namespace vy::sim {

class CoilMemory {
public:
    void attach(ControllerSim& sim);

    void load(const std::string& unit, std::string coil, std::string material);
    void refuse_locks(const std::string& unit, int n);

    // Every coil command of the unit, in order ("CL+", "CL", "CVSTEEL$1.500$", "CL-").
    std::vector<std::string> commands(const std::string& unit) const;
    // Units that received coil commands.
    std::vector<std::string> units() const;
    bool locked(const std::string& unit) const;

    // The answer data to one coil command of a unit.
    std::string answer(std::string_view unit, std::string_view message);

private:
    struct Area {
        std::string coil, material;
        bool locked = false;
        int refusals = 0;
        std::vector<std::string> commands;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Area> areas_;
};

}  // namespace vy::sim
