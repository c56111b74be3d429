/*
 * Every clear and create goes through `reply_of`, which sends one frame, checks the answer's shape
 * and turns it into a `QueryReply`; the retry rules sit in the callers. `zap_query` repeats while
 * elements remain, and `create` repeats until the reply carries the expected column and row. A
 * malformed answer has already taken the controller off line when a caller sees it, so callers
 * retry after link failures but stop at a malformed reply.
 */
#include "lists/querycmd.h"

#include "link/supervision.h"
#include "orders/exchange.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::lists {

namespace {

constexpr int kCountedClears = 10;

// A numeric reply field at `from` (0-based); nullopt when it fails the reply field check.
std::optional<long> number_at(const std::string& reply, size_t from, size_t len) {
  // `substr` throws when `from` lies beyond the end, so the caller must have checked the reply's
  // length first.
  const std::string_view field = std::string_view(reply).substr(from, len);
  if (!link::num_string(field)) return std::nullopt;
  return static_cast<long>(expr::valText(text::trim(field)));
}

}  // namespace

// "QX" replies 14 characters (elements 4-8, index 9-13); "QH" and "QD" 16 (column 3-4, and
// for "QD" the row 11-15).
QueryReply QueryCommands::reply_of(const std::string& frame, size_t length, bool rows) {
  const std::optional<std::string> r = link_.transmit(frame);
  if (!r) return {.status = QueryReply::LinkFailure};
  QueryReply out;
  bool good = r->size() == length;
  if (good && length == 14) {
    // Positions count from 0 here: the backup flag is at 2, the elements at 3 to 7, the index at 8
    // to 12 and the result letter at 13. The two calls run only after the length test has passed.
    const auto elements = number_at(*r, 3, 5), index = number_at(*r, 8, 5);
    good = elements && index;
    if (good) out.elements = *elements, out.index = *index, out.backup = (*r)[2];
  } else if (good) {
    const auto column = number_at(*r, 2, 2);
    // A header reply has no row to check, so a 0 stands in and only the column decides.
    const auto row = rows ? number_at(*r, 10, 5) : std::optional<long>(0);
    good = column && row;
    if (good) out.column = *column, out.row = *row, out.backup = (*r)[4];
  }
  if (!good) {
    link_.takeOffline();
    // A fresh reply is returned so that a half-read one leaks no numbers and its result stays
    // empty.
    return {.status = QueryReply::Malformed};
  }
  out.result = std::string(1, r->back());
  return out;
}

QueryReply QueryCommands::q_command(const std::string& sub) { return reply_of("Q" + sub, 14, false); }
QueryReply QueryCommands::qh_command(const std::string& text) { return reply_of("QH" + text, 16, false); }
QueryReply QueryCommands::qd_command(const std::string& text) { return reply_of("QD" + text, 16, true); }

std::string QueryCommands::zap_query() {
  for (int tries = 1;;) {
    const QueryReply r = q_command("X");
    if (r.status == QueryReply::Malformed) return "";
    if (r.status == QueryReply::LinkFailure) {
      if (link_.errorLimitReached()) return "";
      continue;  // a failed exchange is not a counted clear
    }
    // Result "1" ends the clearing even with elements left. `tries` starts at 1, so nine clears
    // that leave elements raise it to 10 and the tenth clear's answer is final: a "0" there
    // becomes "9", while other letters pass through.
    if (r.elements > 0 && r.result != "1" && tries < kCountedClears) {
      ++tries;
      continue;
    }
    return r.result == "0" && tries >= kCountedClears ? "9" : r.result;
  }
}

std::string QueryCommands::create(const std::string& bare, const std::string& frame, long column, long row) {
  const bool rows = bare == "D";
  for (int n = 0; n < orders::kExchangeCap; ++n) {
    QueryReply r = reply_of("Q" + bare + frame, 16, rows);
    // A lost reply: the list's state tells whether the create arrived.
    while (r.status == QueryReply::LinkFailure && !link_.errorLimitReached()) r = reply_of("Q" + bare, 16, rows);
    if (!r.ok()) return "";
    // A "0" counts only with the expected position. If column 3 was expected and the list still
    // reports column 2, the create did not arrive and the full frame goes out again. Other letters
    // are returned at once, whatever the position.
    if (r.result != "0" || (r.column == column && (!rows || r.row == row))) return r.result;
  }
  link_.takeOffline();
  return "";
}

std::string QueryCommands::create_query_header(const std::string& option, const std::string& item, long expected) {
  return create("H", option + item, expected, 0);
}

std::string QueryCommands::create_query_detail(const std::string& option, const std::string& value, long column,
                                               long row) {
  return create("D", option + value, column, row);
}

}  // namespace vy::lists
