// A simulated controller's order memory, for tests of the locks and the order and item
// commands. Attach it to a ControllerSim: it answers the area locks ("OL", "oL", "X07DL" ...)
// in the reply form of its level, the order ("O"/"o") and item ("OI"/"oI") commands with
// their one-character results (user data "UC", substitutes "MN"/"MC", the uploads "L", "l"
// and "A"), and the user-field captions ("HUX", "HU"); it keeps its orders and captions for
// the test to read back. An item reply's state letter is "M" for a message line, "T" for a
// description and "W" for an item.
//
//   vy::sim::OrderMemory memory(3.0);
//   memory.attach(sim);
//   memory.lose_reply_after_change(1);   // the next change is made, its reply never sent
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "controller-sim/controller_sim.h"
#include "controller-sim/fault_knobs.h"

namespace vy::sim {

class OrderMemory : public FaultKnobs {
public:
    struct Item {
        std::string frame;  // as the create sent it; "M:" message line, "D:" description
        std::string print;  // the print message its chunks built
        std::array<std::string, 2> user;  // user data by field digit
        std::string holecount;            // as "CH" sent it
    };
    struct Order {
        std::string name, material, pcode;
        std::vector<Item> items;
        int address = 0;
        std::string print;  // the part or bundle print message its chunks built
        std::array<std::string, 8> user;
        int substituteCount = -1;  // of the last "MN"; -1 none came
        std::vector<std::string> substitutes;
        char state = 'W';    // the status character its "O" replies give
        bool backup = false;  // the backup character "S" (changed since its last backup)
    };

    // The controller's interface level: 2.0 to below 3.0 answers "o"/"oI"/"oL" in the
    // four-digit address form, 3.0 and up in the five-digit one; 1.11 keeps no materials.
    explicit OrderMemory(double level = 3.29) : level_(level) {}

    void attach(ControllerSim& sim);
    // Only the order commands ("O", "o") and the captions ("HU"), beside a model that answers
    // the rest.
    void attach_orders(ControllerSim& sim);

    std::vector<Order> orders() const;
    // The status character and backup flag the order at `index` (from 1) answers with.
    void set_state(size_t index, char state, bool backup);
    // A memory loss: every order and caption gone, nothing current.
    void lose_all();
    // The areas locked now, by lock code ("OL", "ML", "X07DL" ...).
    std::vector<std::string> locked() const;
    // The user-field captions by record kind and digit ("OC0" .. "OC7", "IC0", "IC1").
    std::map<std::string, std::string> captions() const;
    // Every lock, order, item and caption command received, in order.
    std::vector<std::string> commands() const;

    // The fault knobs are FaultKnobs'.

private:
    std::string on_command(std::string_view message);
    std::string on_lock(std::string_view message);
    std::string on_order(std::string_view message);
    std::string on_item(std::string_view message);
    std::string on_caption(std::string_view message);
    // A user field or substitute line of the order: its result.
    char order_line(std::string_view sub, Order& o) const;
    std::string upload(std::string_view sub, bool fixed, const Item& item, size_t index);
    std::string order_reply(bool fixed, char code) const;
    std::string item_reply(bool fixed, char code) const;
    const Item* entry() const;  // the current entry of the current order; none past either end
    std::string address_text(int address) const;
    bool orders_locked() const;  // by "OL" or "oL"
    // Adds a print-message chunk ("C"/"A", [bundle number from 2.0], text) to `print`.
    char print_chunk(std::string_view sub, std::string& print) const;

    double level_;
    std::vector<Order> orders_;
    size_t current_ = 0, current_item_ = 0;  // 1-based; 0 none, an item pointer past the end when above the count
    std::vector<std::string> locked_, commands_;
    std::map<std::string, std::string> captions_;
    int next_address_ = 100;
};

}  // namespace vy::sim
