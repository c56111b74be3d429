// The link frame, the same both ways and on both kinds of port:
//   STX, unit id (2 bytes), message or data bytes, [2 upper-case hex checksum digits], ETX
// The checksum is the sum mod 256 of the unit id and data bytes; mode 1 sends the sum,
// mode -1 its two's complement, mode 0 no checksum.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vy::link {

inline constexpr char stx = 0x02;
inline constexpr char etx = 0x03;

// The two checksum digits of the summed bytes under mode; empty for mode 0.
std::string checksum_digits(std::string_view summed, int mode);

std::string build_frame(std::string_view unit, std::string_view message, int mode);

// The bytes that follow the echo of frame (from the first STX on), or nothing when
// the echo is missing, cut short or different.
std::optional<std::string_view> strip_echo(std::string_view received, std::string_view frame);

// The unit id and data of the first frame in received when it answers unit and carries
// a good checksum under mode.
std::optional<std::string> check_answer(std::string_view received, std::string_view unit, int mode);

// True once received holds an STX followed later by an ETX.
bool holds_frame(std::string_view received);

}  // namespace vy::link
