// A simulated controller's pick lists and PLC messages, for tests of the list downloads.
// Attach it to a ControllerSim: it answers the list commands of every list letter ("L" + x
// status, "X" zap, "D" down, "U" up, "C+" id$text$value create, "LCCA" trigger, "L+" / "L-"
// lock) with the 24-character list reply, keeping each list as a tree with a cursor, and the
// PLC message commands ("IL+", "IL-", "IX", "IC+", "IL"). Creates, zaps and moves on a list
// that is not locked answer "1". `on_unlocked` hears of each list given back to the screen.
//
//   vy::sim::ListMemory lists;
//   lists.attach(sim);
//   lists.lose_reply_after_change(1);   // the next create is made, its reply lost
//   ... lists.elements('D') ...
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller-sim/controller_sim.h"
#include "controller-sim/fault_knobs.h"

namespace vy::sim {

class ListMemory : public FaultKnobs {
public:
    struct Element {
        std::string id, text, value;
        int level = 0;  // the cursor level it was created on
        std::vector<std::string> triggers;
    };
    struct PlcMessage {
        std::string id, message, scrap, delay;  // each value with its reference character first
    };

    void attach(ControllerSim& sim);

    // A list's elements in tree order (depth first).
    std::vector<Element> elements(char letter) const;
    // Puts `n` elements on a list's top level, as left by an earlier download.
    void fill(char letter, int n);
    // Each zap takes at most `n` elements of a list or PLC messages ('I'); -1: all.
    void zap_takes(char letter, long n);
    // The next `n` creates of any list are answered `code` and add nothing.
    void refuse_creates(char code, int n);
    // The reply of every `n`-th create is lost after the element was added (0: none).
    void lose_every(int n);
    bool locked(char letter) const;
    std::vector<PlcMessage> plc_messages() const;
    void add_plc_message(PlcMessage m);
    // Every list and PLC command received, in order.
    std::vector<std::string> commands() const;
    // What the controller's screen shows of a list ('I' the PLC messages): "screen UNIT NAME:"
    // and a line "screen UNIT   ID TEXT" an element, indented by its level; nothing for the
    // query menu, which its operator shows.
    std::string screen(std::string_view unit, char letter) const;
    // A memory loss: every list and PLC message is gone.
    void lose_all();
    // Called, outside the memory's lock, with the unit and the list's letter ('I' the PLC
    // messages) each time a list is unlocked, as the controller then shows it again.
    std::function<void(std::string_view unit, char letter)> on_unlocked;

private:
    struct Node {
        Element element;
        std::vector<Node> children;
    };
    struct List {
        std::vector<Node> top;
        std::vector<size_t> path;  // the cursor: the element descended into on each level
        bool locked = false;
        long zap_takes = -1;
    };

    std::string on_list(std::string_view message);
    std::string on_plc(std::string_view message);
    std::string told_unlocked(std::string_view unit, std::string_view message, std::string reply);
    std::string list_reply(List& list, char code);
    static std::vector<Node>& level_of(List& list);

    std::map<char, List> lists_;
    std::vector<PlcMessage> plc_;
    size_t plc_at_ = 0;  // current message, 1-based; 0: before the first
    bool plc_locked_ = false;
    long plc_zap_takes_ = -1;
    char refuse_code_ = '0';
    int refusals_ = 0;
    int lose_every_ = 0, creates_ = 0;
    std::vector<std::string> commands_;
};

}  // namespace vy::sim
