// A simulated controller's setup list and tool table, with the shift-total clear and the
// sub-device commands, for tests of the machine-data exchanges. Attach it to a ControllerSim:
// it answers the setups ("ML+", "ML-", "M", "M+", "M-", "ML", "MC" name$value$) and the tools
// ("TL+", "TL-", "T", "T+", "T-", "TX", the creates "TC+" in the fixed layout of its level and
// "Tc+" from 3.27, the reads "TL", "TLE", "TLE1" and "Tl"), each "M" and "T" reply carrying
// the area's changed flag; "F" counts a shift-total clear and a sub-device command (its
// number, then the text) is answered with "OK" and the text. The material list
// answers "NL+", "NL-", the "n" frames with their 14-character replies from level 2.0 (steps,
// searches "nST", "nSD", "nSA", the create "nC+", the read "nL") and the old "N" frames
// ("ND", "NX", "N") with nine characters. The product codes answer "BL+", "BL-", "BX", the
// "b" frames (steps, "bL", searches "bST", "bSD", "bSA", "bC+", "bD") and the positions of the
// current code ("BP", "BP+", "BP-", "BPX", "BPC+", "BPL"). The axes answer "GL+", "GL-", "G",
// "G+", "G-", "GX", the create "GC+" and the reads "GL" and "GL0"; the tile-kerf rows "RL+",
// "RL-", "R", "R+", "R-", "RX", "RC+" and "RL".
//
//   vy::sim::MachineMemory memory(3.29);
//   memory.add_setup({"LINE SPEED", "120", 0, 500});
//   memory.attach(sim);
//   memory.results("05");   // the next two results in turn: a value set, the drive enabled
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller-sim/controller_sim.h"
#include "controller-sim/fault_knobs.h"

namespace vy::sim {

class MachineMemory : public FaultKnobs {
public:
    struct Setup {
        std::string name, value;
        double low = 0, high = 0;  // limits of a numeric value; both 0: none
    };
    struct Tool {
        int tool = 0, press = 0, gag = 0, axis = 0;
        double offset = 0, yoff = 0, kerf = 0;
        std::string name;
        std::string frame;  // the create frame as received; empty for a stored one
    };

    struct Material {
        std::string code;
        double width = 0, thickness = 0;
        std::string colour, description, address;  // address: given by the memory when empty
    };

    struct Pcode {
        std::string code, address;                 // address: given by the memory when empty
        std::vector<std::pair<int, double>> positions;  // axis number, position
    };

    struct Axis {
        int axis = 0, type = 0, typever = 0, driver = 0, driverver = 0;
        std::string name, networkid, typedriver;
    };

    struct Kerf {
        std::string material, pcode, kerf1, kerf2;
    };

    explicit MachineMemory(double level = 3.29) : level_(level) {}

    void attach(ControllerSim& sim);
    // Answers the sub-device commands of `number` ("3..." for 3).
    void attach_subdevice(ControllerSim& sim, int number);

    void add_setup(Setup setup);
    void add_tool(Tool tool);
    std::vector<Setup> setups() const;
    std::vector<Tool> tools() const;
    void add_material(Material material);
    std::vector<Material> materials() const;
    bool materials_locked() const;
    void add_pcode(Pcode pcode);
    std::vector<Pcode> pcodes() const;
    bool pcodes_locked() const;
    void add_axis(Axis axis);
    std::vector<Axis> axes() const;
    bool axes_locked() const;
    void add_kerf(Kerf kerf);
    std::vector<Kerf> kerfs() const;
    bool kerfs_locked() const;
    // A memory loss: every setup value but the controller's identity (MODEL, VERSION, SWITCH)
    // back to 0, every tool, material, product code, axis and tile-kerf row gone, each area
    // changed since its last backup.
    void lose_all();
    // The areas' changed flags, as the operator's edits would leave them; an unlock clears one.
    void set_changed(bool setups, bool tools);
    // The reply of every `n`-th change is lost after the change was made (0: none).
    void lose_every(int n);
    // After `commands` more commands it never answers again, as a controller switched off;
    // `then` runs once it has taken the last one.
    void die_after(int commands, std::function<void()> then = {});
    // Drive enabled ("5") or run mode ("6") answers every value set.
    void refuse_sets(char code);
    int shift_clears() const;
    bool setups_locked() const;
    bool tools_locked() const;
    // Every command received, in order.
    std::vector<std::string> commands() const;

    // A plant line's machine data: "setups=N" (N numbered setups after MODEL, VERSION and
    // SWITCH), "tools=N", "materials=N", "pcodes=N" (two positions each), "axes=N",
    // "kerfs=N" and "killed=N" (the process killed on the N-th command of these areas) are
    // taken out of `settings`; nothing when it holds none of them.
    struct PlantKeys {
        int setups = 0, tools = 0, killed = 0, materials = 0, pcodes = 0, axes = 0, kerfs = 0;
    };
    static std::optional<PlantKeys> take_plant_keys(std::string& settings);
    // Fills the memory with `setups` generated setups and `tools` tools of model `model`, both
    // areas marked changed (never backed up).
    void fill(int setups, int tools, const std::string& model, const std::string& version);
    // Fills the material, product code, axis and tile-kerf areas with generated entries, each
    // area marked changed (never backed up).
    void fill_areas(const PlantKeys& keys);
    // The status reply's backup bits the changed areas clear, as a controller reports data not
    // yet backed up: materials 5, axes 6, product codes 7, tile kerf 8. An area's unlock after
    // an upload backs it up.
    unsigned unsaved_bits() const;

private:
    std::string on_command(std::string_view message);
    // The command being answered changed the memory.
    void changed();
    std::string on_setup(std::string_view message);
    std::string on_tool(std::string_view message);
    std::string on_material(std::string_view message);
    char create_material(std::string_view body);
    char search_material(std::string_view sub);
    std::string on_pcode(std::string_view message);
    std::string on_position(std::string_view sub);
    char search_pcode(std::string_view sub);
    std::string on_axis(std::string_view sub);
    std::string on_kerf(std::string_view sub);
    std::string index_reply(bool changed, size_t index, char code) const;
    char set_value(std::string_view body);
    char create_tool(std::string_view body);
    std::string read_tool(std::string_view frame);
    // Steps `current` within `count` entries: '0', or '8' at an end ('2' when empty).
    static char step(std::string_view sign, size_t count, size_t& current);

    double level_;
    std::vector<Setup> setups_;
    std::vector<Tool> tools_;
    std::vector<Material> materials_;
    size_t material_at_ = 0;
    bool materials_locked_ = false, materials_changed_ = false;
    int next_address_ = 1;
    std::vector<Pcode> pcodes_;
    size_t pcode_at_ = 0, position_at_ = 0;
    bool pcodes_locked_ = false, pcodes_changed_ = false;
    std::vector<Axis> axes_;
    size_t axis_at_ = 0;
    bool axes_locked_ = false, axes_changed_ = false;
    std::vector<Kerf> kerfs_;
    size_t kerf_at_ = 0;
    bool kerfs_locked_ = false, kerfs_changed_ = false;
    size_t setup_at_ = 0, tool_at_ = 0;  // 1-based; 0 none
    bool setups_locked_ = false, tools_locked_ = false;
    bool setups_changed_ = false, tools_changed_ = false;
    char refuse_ = 0;
    int lose_every_ = 0, changes_ = 0;
    bool changed_now_ = false;
    int alive_ = -1;  // commands left before it goes quiet; -1 for ever
    std::function<void()> on_death_;
    int shift_clears_ = 0;
    std::vector<std::string> commands_;
};

}  // namespace vy::sim
