// A steady trickle of production records for the orders a simulated controller holds: at each
// step the next piece of the first unfinished item of its order memory is made, and its
// record (order, material, product code, bundle, one piece of the item's length, pattern and
// option, read from the item frame in the form of the controller's level) goes into the
// controller's record store. An order whose pieces are all made is done; the next one follows
// (after the record of its coil taken off, when the trickle names a coil).
//
//   vy::sim::RecordTrickle trickle(plant, "01", memory);
//   trickle.step(now);   // adds a record when one is due
#pragma once

#include <ctime>
#include <map>
#include <optional>
#include <set>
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

// The record of coil `coil` taken off the machine after `order` (type "2", reason "R", the "$"
// form from level 2.0), as the store answers it.
std::string coil_unload_record(const std::string& coil, const OrderMemory::Order& order, const std::string& date,
                               const std::string& time);

class RecordTrickle {
public:
    // The controller `unit` of `plant` must have a record store; `every` seconds a record. With
    // an `unload` coil, each order made is followed by that coil's unload record.
    RecordTrickle(Controllers& plant, std::string unit, const OrderMemory& memory, int every = 10,
                  std::string unload = {});

    // Adds the next piece's record when `every` seconds have passed since the last one; true
    // when it added one.
    bool step(std::time_t now);

private:
    Controllers& plant_;
    std::string unit_;
    const OrderMemory& memory_;
    int every_;
    std::time_t last_ = 0;
    std::string unload_;
    std::map<std::string, std::vector<int>> made_;  // pieces made, by order and item
    std::set<std::string> unloaded_;                // orders whose coil came off
};

}  // namespace vy::sim
