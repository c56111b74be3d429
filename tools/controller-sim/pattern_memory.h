// A simulated controller's pattern memory, for tests of the pattern and operation commands.
// Attach it to a ControllerSim: it answers the pattern area lock ("PL+", "PL-", "PL"), the
// pattern commands ("P" in the short layout, "p" in the layout of its level: four-digit
// addresses below 3.0, five from 3.0; names up to "$" at level 1.11) and the operation
// commands ("PO...", the read "POL" in 15 characters and "POLE" in 24), and keeps its patterns
// for the test to read back or to fill beforehand.
//
//   vy::sim::PatternMemory memory(3.29);
//   memory.attach(sim);
//   memory.lose_reply_after_change(1);   // the next change is made, its reply never sent
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "controller-sim/controller_sim.h"
#include "controller-sim/fault_knobs.h"

namespace vy::sim {

class PatternMemory : public FaultKnobs {
public:
    struct Operation {
        int tool = 0, xref = 0, yref = 0;
        double xoff = 0, yoff = 0;
        std::string frame;  // the create frame as received; empty for a stored one
    };
    struct Pattern {
        std::string number;  // as the controller shows it ("42", or a name at level 1.11)
        char status = 'P';
        std::vector<Operation> operations;
        int address = 0;
    };

    explicit PatternMemory(double level = 3.29) : level_(level) {}

    void attach(ControllerSim& sim);

    std::vector<Pattern> patterns() const;
    // A memory loss: every pattern gone.
    void lose_all();
    // Puts a pattern at the end of the memory, as the operator would have made it.
    void add(Pattern pattern);
    bool locked() const;
    // Every pattern command received, in order.
    std::vector<std::string> commands() const;

    // The fault knobs are FaultKnobs'.

private:
    std::string on_command(std::string_view message);
    std::string on_pattern(bool fixed, std::string_view sub);
    std::string on_operation(std::string_view sub);
    std::string pattern_reply(bool fixed, char code) const;
    std::string operation_reply(char code) const;
    // The search from position `from` (0-based) downward: '0' found, '8' stopped at the end.
    char search(size_t from, std::string_view number);

    double level_;
    std::vector<Pattern> patterns_;
    size_t current_ = 0, current_op_ = 0;  // 1-based; 0 none
    bool locked_ = false;
    std::vector<std::string> commands_;
    int next_address_ = 200;
};

}  // namespace vy::sim
