// User-field captions and user data of orders and items. The caption frames go out without a
// lock; the data frames are order and item lines in their form without interface level. The
// caller sends the texts, repeats a frame after a link failure while the controller is on line,
// and hands the code that ended the download to `caption_outcome`.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vy::orders {

// One `ctrlrfld` row: "ORDER" carries fields 1 to 8, "ITEM" fields 1 and 2.
struct CaptionRow {
  std::string datatype;
  std::array<bool, 8> active{};
  std::array<std::string, 8> caption;
};

std::string hux_command();  // clear every caption
// "HU" + "OC" or "IC" + field digit + "$" + caption (trimmed, may be empty); digit 0 is field 1.
std::string hu_command(std::string_view datatype, int digit, std::string_view caption);

struct CaptionFrame {
  std::string datatype;
  int digit = 0;
  std::string caption;  // empty for a field not in use
};
// The captions of the rows in table order; an inactive field or one without a caption is
// sent with an empty caption. Rows of another record type send nothing.
std::vector<CaptionFrame> caption_frames(const std::vector<CaptionRow>& rows);

// The result of "HUX": the third character of an exactly 3-character reply, a blank for any
// other reply (the controller goes off line).
std::string parse_hux_reply(std::string_view reply);
// The result of a caption frame: its third character; the length is not tested.
std::string parse_hu_reply(std::string_view reply);

// Captions go only to an active controller of level 3.11 or above with more than 20 % free
// memory that is on line.
bool captions_due(bool active, std::string_view memoryPrc, double uart_ver, double errCount,
                  double maxErrCount);

struct CaptionOutcome {
  bool clearUserSend = false;
  int message = 0;  // 0: "T"
  std::string parameter;
};
// `code` is "0" when every frame went through, else the code that ended the download: "4" and
// "5" give 10191 with "20" and "10"; an empty code (link failure) or a blank (malformed reply)
// gives 10140 with `machine`, so a cut download never reads as success; any other code "T".
CaptionOutcome caption_outcome(std::string_view code, std::string_view machine);

// User data of the current order ("O" + "UC") and item ("OI" + "UC"); nothing for an empty
// value, whose result stays "0".
std::optional<std::string> ouc_command(int digit, std::string_view value);
std::optional<std::string> oiuc_command(int digit, std::string_view value);

}  // namespace vy::orders
