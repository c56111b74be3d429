// The simulated controllers behind a ControllerSim: per unit a model, firmware version and
// interface level, a clock that may drift, a current order and records waiting, the answers
// to the status, clock, alive, version, echo-test, screen-message and tile-kerf commands, and
// the reply faults a wiring or memory problem shows.
//
//   vy::sim::Controllers plant;
//   plant.add({.unit = "01", .level = 3.29, .model = "VY270X"});
//   plant.attach(sim);   // sim answers every unit of the plant
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "controller-sim/controller_sim.h"
#include "controller-sim/record_store.h"

namespace vy::sim {

struct Controller {
    std::string unit = "01";
    double level = 3.29;             // interface level
    std::string model = "VY270X";
    std::string version = "7.12.03";
    long drift_seconds = 0;          // the controller's clock ahead (+) of the machine's
    int records = 0;                 // records waiting; -1 sends "**"
    std::string run_status = "0";
    std::string order = "ORD1", material = "MAT1", pcode = "PC1", bundle = "1";
    double length = 120, quantity = 10;
    std::string option = "N";        // "H" hole count, "A", other
    std::string order_prc = "50", memory_prc = "80";
    unsigned backup = 0xFFFF;        // all bits set: nothing to upload
    // Bits the controller's own data areas clear in the backup field while they are not backed up.
    std::function<unsigned()> unsaved;
    bool split_status = false;       // level 3.29: "?0" needs "?1"
    bool lose_part1 = false;         // ... and "?1" fails, so "?2" is asked
    std::string screen_flag = "T";   // answer to "8..." commands: flag + memory_prc
    // The operator screen's message area: "8C" clears it, "8" + line digit + text (at 1.11
    // "8A" + line + text + "$") writes a line, "8E", "8M" or "8W" shows it.
    std::map<int, std::string> screen;
    // A duct (HVAC) controller: its status reply carries type, height and width in place of
    // length and option, one '$' more.
    bool hvac = false;
    std::string duct_type = "2";
    double height = 12.5, width = 8.25;
    // Faults.
    bool silent = false;             // no answer at all
    bool echo_own_command = false;   // answers with the command it got
    bool wrong_dollars = false;      // one '$' too many in the status reply
    bool bad_date = false;           // an impossible date in the status reply
    bool lower_backup = false;       // backup digits in lower case
    bool old_version_form = false;   // 14-character version reply
    // Records in a store of their own ("store=500" makes that many production records): the
    // status reports its count, and it answers the fetches and acknowledges.
    std::shared_ptr<RecordStore> store;
    // A file whose lines ("feed=PATH") join the store, as records the controller made, when a
    // status request finds it; the file is removed once read.
    std::string feed;
};

// "unit=01,level=3.29,model=VY270X,order=A1001,pcode=PANEL,drift=600,records=2,store=500" and so on;
// throws std::invalid_argument on an unknown key.
Controller controller_from(std::string_view settings);

class Controllers {
public:
    void add(Controller c);
    // Runs `change` on the unit's controller under the lock; false when there is none.
    bool change(const std::string& unit, const std::function<void(Controller&)>& change);
    Controller get(const std::string& unit) const;
    std::vector<Controller> all() const;
    // Makes sim answer for these controllers; a silent one answers nothing on it, not even
    // the commands of memories attached beside the plant.
    void attach(ControllerSim& sim);
    // Called with the unit when a record of its feed reports a memory loss (type "6"), as
    // the controller's memory is gone at that moment.
    std::function<void(const std::string& unit)> on_memory_loss;
    // Called with the unit, the kind letter and the lines when a controller shows its screen.
    std::function<void(const std::string& unit, char kind, const std::vector<std::string>& lines)> on_screen;
    // Clock settings received, tile-kerf rows created, per unit.
    int clock_sets(const std::string& unit) const;

    // The answer data to one message, empty for none.
    std::string answer(std::string_view unit, std::string_view message);

private:
    std::string status(Controller& c, std::string_view message) const;
    std::string version(const Controller& c, std::string_view message) const;
    void take_feed(Controller& c);
    void screen_command(Controller& c, std::string_view message);

    mutable std::mutex mutex_;
    std::map<std::string, Controller> units_;
    std::map<std::string, int> clock_sets_;
    std::map<std::string, std::vector<std::string>> kerf_;
};

}  // namespace vy::sim
