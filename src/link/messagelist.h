// The pure rules behind the operator messages: the blocks of the engine's message list and
// how the list is kept near 500 entries, the wrapping of a message into screen lines, the
// controllers' answer to a screen-message command, and the ring rule of the log tables.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vy::link {

// 45 tildes end every block of the message list.
extern const std::string kMessageSeparator;

// Removes the oldest whole blocks of a list of 500 entries or more: from entry
// max(count - 500, 25) (1-based) up to and including the first separator at or after it,
// or to the end when there is none.
void trim_message_list(std::vector<std::string>& list);

// Breaks a text into lines of at most `width` characters: at blanks where it can, a word
// longer than the width is cut; a line break (CR, LF or CR LF) ends a line.
std::vector<std::string> wrap_message(const std::string& text, size_t width);

// The lines a message shows: its wrapped lines, at least one and at most nine, each trimmed,
// an empty one made a single blank.
std::vector<std::string> message_lines(const std::string& text, size_t width);

// Line width: 32 for a controller below interface level 3.00, and for a message meant for a
// controller that names none; 60 otherwise.
size_t message_width(bool for_controller, std::optional<double> level);

// The controller's answer to a screen-message command: third character "T", or "0" with more
// than 20 percent of memory left (the digits after it); a reply under three characters passes.
bool screen_reply_accepted(const std::string& reply);

// The ring rule of `mesglog` and `proclog`, given the row limit and the kept count.
enum class RingStep { Skip, Append, DropAndOverwrite, Overwrite };
RingStep ring_step(double limit, double& count);

}  // namespace vy::link
