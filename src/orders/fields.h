// Reading controller replies: the numeric field test, fields by 1-based position, and interface
// levels compared in hundredths so that 3.29 is exactly 329 and not a binary near-miss.
#pragma once

#include <string>
#include <string_view>

#include "link/supervision.h"

namespace vy::orders {

// The engine's numeric field test.
using link::num_string;

// `count` characters from 1-based position `from`, clipped to the reply.
std::string field(std::string_view reply, std::size_t from, std::size_t count);

// A reply field read as a whole number (leading number, 0 when there is none).
int fieldNumber(std::string_view field);

// The level in hundredths: 2.02 -> 202. Missing levels are passed as 0.
int levelCode(double level);

// The "CL" reply (unit id first): the coil the controller runs, then its material, each
// ended by "$"; a missing separator gives an empty field.
struct CurrentCoil {
  std::string coil, material;
};
CurrentCoil current_coil(std::string_view reply);

// The multi-axis models: an "X" after the fifth character or a "Vy230"; `upper` compares the
// name in capitals, otherwise as stored.
bool multi_axis(const std::string& model, bool upper);

constexpr int kFirmwareLevel = 111;  // 1.11: the customer firmware with layouts of its own
constexpr int kPcodeVer = 202;       // default level from which the product code names an order

}  // namespace vy::orders
