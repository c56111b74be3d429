// A steady trickle of production records for the orders a simulated controller holds: at each
// step the next piece of the first unfinished item of its order memory is made, and its
// record (order, material, product code, bundle, one piece of the item's length, pattern and
// option, read from the item frame in the form of the controller's level) goes into the
// controller's record store. An order whose pieces are all made is done; the next one follows.
//
//   vy::sim::RecordTrickle trickle(plant, "01", memory);
//   trickle.step(now);   // adds a record when one is due
#pragma once

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller-sim/controller_model.h"
#include "controller-sim/order_memory.h"

namespace vy::sim {

// What an item frame says of one piece.
struct FramePiece {
    std::string bundle, pattern, option;
    int qty = 0;
    double length = 0;
};
// The piece of an item frame of the create command at `level`; none for a message line, a
// description or a frame it cannot read.
std::optional<FramePiece> piece_of_frame(std::string_view frame, double level);

// The production record of one piece, as the store answers it (type "1" first, without the
// count): the "$" form from level 2.0 with the item's memory address, fixed columns below.
std::string production_record(const OrderMemory::Order& order, const FramePiece& piece, double level,
                              const std::string& date, const std::string& time, int address = 0);

class RecordTrickle {
public:
    // The controller `unit` of `plant` must have a record store; `every` seconds a record.
    RecordTrickle(Controllers& plant, std::string unit, const OrderMemory& memory, int every = 10);

    // Adds the next piece's record when `every` seconds have passed since the last one; true
    // when it added one.
    bool step(std::time_t now);

private:
    Controllers& plant_;
    std::string unit_;
    const OrderMemory& memory_;
    int every_;
    std::time_t last_ = 0;
    std::map<std::string, std::vector<int>> made_;  // pieces made, by order and item
};

}  // namespace vy::sim
