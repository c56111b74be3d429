// Marked-character print messages: a byte with bit 7 set belongs to the structure (tags,
// macros, command ends), a byte with bit 7 clear is printable text. Texts stay code-page bytes;
// nothing here decodes or re-encodes them.
#pragma once

#include <string>
#include <string_view>

namespace vy::labels {

constexpr char mark(char c) { return static_cast<char>(static_cast<unsigned char>(c) | 0x80); }
constexpr bool isMarked(char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; }
constexpr char plain(char c) { return static_cast<char>(static_cast<unsigned char>(c) & 0x7F); }

constexpr char kCommandEnd = mark('\r');  // ends a command
constexpr char kPrintEnd = mark('\x04');  // ends a command that is a print delimiter
constexpr char kValueEnd = mark('$');     // ends a tag value
constexpr char kMacro = mark('&');        // opens a long macro code
constexpr char kColon = mark(':');        // separator inside a macro suffix

std::string add80h(std::string_view s);
std::string rem80h(std::string_view s);
bool ismacro(std::string_view s);
size_t find80h(std::string_view s);        // from 1; 0 when no byte is marked
size_t findmacroend(std::string_view s);   // length of a leading run of marked digits and ":"
// Brings a message of an older library form into the current one.
std::string lablfix(std::string_view message);

// Every occurrence of `from` replaced, scanning on after each replacement.
std::string replaceAll(std::string s, std::string_view from, std::string_view to);

inline bool isCommandEnd(char c) { return c == kCommandEnd || c == kPrintEnd; }

}  // namespace vy::labels
