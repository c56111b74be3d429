// A simulated controller's default print messages and its lists, for tests of the "H"
// commands and the list clearing. Attach it to a ControllerSim: it answers "H" commands
// with a result code and "L?X" clears with the 24-character list reply, and keeps what it
// received for the test to read back.
//
//   vy::sim::TagsAndLists tags;
//   tags.set_list('T', 100, 0, 5);   // each clear takes five tool elements
//   tags.attach(sim);
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller-sim/controller_sim.h"

namespace vy::sim {

class TagsAndLists {
public:
    void attach(ControllerSim& sim);

    // A default message by kind ('B' bundle tag, 'P' part mark) and which ("  0" order,
    // "  1" item, or a bundle number): the text the chunks built, "" after a clear, or
    // nothing while the built-in default holds.
    std::optional<std::string> message(char kind, std::string_view which) const;
    // Every "H" and "L" command received, in order.
    std::vector<std::string> commands() const;
    // Result codes of the next "H" commands, in turn; "0" once used up.
    void h_results(std::string codes);

    // A list by letter: its elements and sub-elements, how many elements each clear takes
    // (-1: all) and the result code of its clears.
    void set_list(char letter, long elements, long sub_elements = 0, long taken_per_clear = -1, char result = '0');
    long elements(char letter) const;

private:
    struct List {
        long elements = 0, sub_elements = 0, taken = -1;
        char result = '0';
    };

    std::string on_h(std::string_view message);
    std::string on_list(std::string_view message);

    mutable std::mutex mutex_;
    std::map<std::string, std::string> messages_;  // kind + which
    std::vector<std::string> commands_;
    std::deque<char> h_results_;
    std::map<char, List> lists_;
};

}  // namespace vy::sim
