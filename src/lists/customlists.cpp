/*
 * Sends each controller its custom menu: list_of picks the list through the unit bitmap,
 * elements_of reads its rows in sequence order, and the value and trigger descriptors are
 * formatted for the controller's interface level before send_tree takes the rows. refresh_qcresult
 * runs only when nothing failed, so the stored answers are not touched before the controller holds
 * the new menu. A controller without a list still has its menu zapped, and its `qcresult` rows are
 * then deleted.
 */
#include "lists/customlists.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "frame/tables.h"
#include "labels/enginelink.h"
#include "labels/listclear.h"
#include "link/vycomm.h"
#include "lists/listdownload.h"
#include "platform/text/text.h"

namespace vy::lists {

namespace {

constexpr int kLockResult = 10147, kLockWarning = 10148, kUnlocked = 10149, kMemory = 10150, kFailed = 10151,
              kBadReply = 11705;

// Levels are compared as whole hundredths, 3.12 as 312. Rounding matters: a product just under 312
// would truncate to 311 and miss the level's features.
int level_code(double level) { return static_cast<int>(std::lround(level * 100)); }
std::string whole(double n) { return std::to_string(std::llround(n)); }

// A user-field reference: its field number less 1, one digit.
std::string field_digit(const std::string& reference) {
  const std::string r = text::trim(reference);
  // Only the last character counts: "U7" gives 7 and so "6", while an empty reference is taken as
  // field 1 and gives "0".
  const int n = r.empty() ? 1 : r.back() - '0';
  return std::string(1, static_cast<char>('0' + std::clamp(n - 1, 0, 9)));
}

// An empty reference counts as an order field, in line with field_digit, which takes it as field
// 1.
bool order_field(const std::string& reference) {
  const std::string r = text::trim(reference);
  return r.empty() || text::upper(r.substr(0, 1)) == "O";
}

// "06:30" becomes "0630".
std::string without_colons(const std::string& time) {
  std::string out;
  for (char c : text::trim(time))
    if (c != ':') out += c;
  return out;
}

// The type part of a trigger; nothing for a type the level does not know.
std::optional<std::string> type_part(const CustomRow& r, int lv) {
  // The tail shared by the types: with trigprevnt set, trigstop 1 and trigstpaft 5 it is "T1$5$",
  // so a trigger "O" becomes "2$T1$5$". Only the first character of trigstop is used.
  const std::string flags = std::string(r.trigprevnt ? "T" : "F") + whole(r.trigstop).substr(0, 1);
  const std::string rest = flags + "$" + whole(r.trigstpaft) + "$";
  const std::string type = text::upper(text::trim(r.value.trigtype));
  static const std::pair<const char*, const char*> kPlain[] = {{"O", "2$"}, {"M", "3$"}, {"X", "4$"},
                                                                {"C", "5$"}, {"B", "7$"}};
  for (const auto& [letter, code] : kPlain)
    if (type == letter) return code + rest;
  if (type == "P") return "0$" + whole(r.trignbr) + "$" + rest;
  if (type == "F") return "1$" + whole(r.trignbr) + "$" + rest;
  // Start, end and interval run together with no "$" between them: 06:00, 14:30 and 15 give
  // "6$0600143015$" before the tail.
  if (type == "T")
    return "6$" + without_colons(r.trigstrt) + without_colons(r.trigend) + whole(r.trigintvl) + "$" + rest;
  // "I" needs level 3.12 and "U" level 3.22; below that they fall through to nothing, like an
  // unknown letter.
  if (type == "I" && lv >= 312) return "8$" + rest;
  if (type == "U" && lv >= 322)
    return std::string(order_field(r.triguser) ? "9$" : "10$") + field_digit(r.triguser) + "$" + rest;
  return std::nullopt;
}

// The value elements' answers after a complete send: a row whose text is unchanged keeps its
// last answer, any other starts from the element's default; rows of other elements go.
void refresh_qcresult(link::vycomm& e, double machine, const std::vector<CustomRow>& rows) {
  frame::TableUse qc(e.program, e.session, "qcresult");
  if (!qc.ok()) return;
  std::map<long, uint32_t> at;  // this machine's row for each id, deleted ones included
  for (qc->goTop(); !qc->eof(); qc->skip())
    if (qc->field("machine").asNumber() == machine) {
      const long id = std::lround(qc->field("id").asNumber());
      // An undeleted row replaces whatever was noted for the id, while a deleted one is noted only
      // when the id is new. A deleted row is therefore reused only if no live one exists.
      if (!at.count(id) || !qc->isDeleted()) at[id] = qc->recno();
    }
  std::set<long> kept;
  for (const CustomRow& r : rows) {
    if (text::trim(r.value.retvtype).empty()) continue;
    const long id = std::lround(r.id);
    const std::string text = text::rtrim(r.text);
    // The default is the part of retvstring before the first "$", or the whole string when it has
    // none.
    std::string last = r.value.retvstring.substr(0, r.value.retvstring.find('$'));
    last = text::rtrim(last);
    if (auto it = at.find(id); it != at.end()) {
      qc->go(it->second);
      const std::string stored = text::rtrim(qc->field("lastvalue").asText());
      // A stored answer survives only if the element's text is the same and the answer is not
      // blank.
      if (text::rtrim(qc->field("text").asText()) == text && !text::trim(stored).empty()) last = stored;
      if (qc->isDeleted()) qc->recall();
      // Each row written is set to waiting for an answer, even when its last value was kept.
      qc->replace({{"text", Value::text(text)}, {"lastvalue", Value::text(last)}, {"noresp", Value::logical(true)}});
    } else {
      qc->append({{"machine", Value::number(machine)}, {"id", Value::number(static_cast<double>(id))},
                  {"text", Value::text(text)}, {"lastvalue", Value::text(last)}, {"noresp", Value::logical(true)}});
    }
    kept.insert(id);
  }
  // Whatever was not written above belongs to an element no longer in the menu. With no elements
  // at all, this clears every row of the machine noted above.
  for (const auto& [id, recno] : at) {
    if (kept.count(id)) continue;
    qc->go(recno);
    if (!qc->isDeleted()) qc->deleteRecord();
  }
}

// The first custom (not query) list whose bitmap of this comm group names the unit.
std::optional<std::string> list_of(link::vycomm& e, double machine) {
  frame::TableUse clists(e.program, e.session, "clists");
  if (!clists.ok()) return std::nullopt;
  // Comm group "3" reads the field `machine3`; group "0" or an empty one reads plain `machine`.
  const std::string field = e.commgroup == "0" || e.commgroup.empty() ? "machine" : "machine" + e.commgroup;
  // The unit is the last two digits of the machine number: 205 is unit 5. A multiple of 100 gives
  // 0, which no bitmap names.
  const int unit = static_cast<int>(std::lround(machine)) % 100;
  for (clists->goTop(); !clists->eof(); clists->skip()) {
    if (clists->isDeleted() || text::upper(text::trim(clists->field("listtype").asText())) == "Q") continue;
    if (bitmap_has_unit(clists->field(field).asText(), unit)) return text::trim(clists->field("list").asText());
  }
  return std::nullopt;
}

std::vector<CustomRow> elements_of(link::vycomm& e, const std::string& list) {
  std::vector<CustomRow> rows;
  // The `sequence` order is the order in which the elements are handed to send_tree.
  frame::TableUse menu(e.program, e.session, "custmenu", std::string("sequence"));
  if (!menu.ok()) return rows;
  table::WorkArea& m = menu.area();
  auto t = [&m](const char* f) { return m.field(f).asText(); };
  auto n = [&m](const char* f) { return m.field(f).asNumber(); };
  for (m.goTop(); !m.eof(); m.skip()) {
    if (m.isDeleted() || text::trim(t("list")) != list) continue;
    CustomRow r{.id = n("id"), .text = t("text"), .level = static_cast<int>(n("level"))};
    r.value = {.retvtype = t("retvtype"), .retvlen = static_cast<int>(n("retvlen")),
               .retvdec = static_cast<int>(n("retvdec")), .retvunit = t("retvunit"),
               .retvstring = text::rtrim(t("retvstring")), .trigtype = t("trigtype"), .trigvalid = t("trigvalid")};
    r.trignbr = n("trignbr"), r.trigintvl = n("trigintvl"), r.trigstpaft = n("trigstpaft"), r.trigstop = n("trigstop");
    r.trigstrt = t("trigstrt"), r.trigend = t("trigend"), r.trigqual = t("trigqual"), r.trigtext = t("trigtext");
    r.triguser = t("triguser");
    r.trigprevnt = m.field("trigprevnt").asLogical(), r.trigover = m.field("trigover").asLogical();
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace

bool bitmap_has_unit(const std::string& bitmap, int unit) {
  if (unit < 1 || unit > 90) return false;
  // Each block of ten characters is a decimal number whose bits 1 to 30 stand for thirty units;
  // bit 0 is unused. Unit 35 lies in block 1 as bit 5, so characters 11-20 must hold a number
  // containing 32.
  const int block = (unit - 1) / 30;  // 0: characters 21-30, 1: 11-20, 2: 1-10
  // A short text is padded on the left, which keeps its last ten characters as the block of units
  // 1 to 30.
  const std::string padded = bitmap.size() < 30 ? std::string(30 - bitmap.size(), ' ') + bitmap : bitmap;
  const std::string digits = text::trim(padded.substr(static_cast<size_t>(20 - 10 * block), 10));
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  // Ten digits can exceed 32 bits, hence the 64-bit conversion.
  return (std::stoull(digits) >> (unit - 30 * block)) & 1;
}

std::string format_custom_trigger(const CustomRow& r, double level) {
  const int lv = level_code(level);
  // The descriptor grows with the level: nothing below 3.00, the type part up to 3.12, the
  // trigover digit from 3.13, and the qualifier from 3.14.
  if (lv < 300 || text::trim(r.value.trigtype).empty()) return "";
  std::optional<std::string> d = type_part(r, lv);
  if (!d) return "";
  if (lv < 313) return *d;
  *d += r.trigover ? "1" : "0";
  if (lv < 314) return *d;
  if (text::trim(r.trigqual).empty()) return *d + "$0$0$$";
  // A qualifier "U3" with trigover set adds "1$2$2$", then the framed text and a closing "$";
  // without a qualifier the addition is "1$0$0$$".
  return *d + "$" + (order_field(r.trigqual) ? "1" : "2") + "$" + field_digit(r.trigqual) + "$" +
         frame_text(r.trigtext) + "$";
}

std::string reset_custom_list(link::vycomm& e, std::optional<double> machine, bool no_warning) {
  Activity activity(e, "Sending/Reseting Custom list.");
  std::string result = "T";
  for (const ListTarget& t : list_controllers(e, 2.0, machine, true)) {
    if (!lock_list(e, t, "CUSTOM", {kLockResult, kLockWarning}, no_warning, result)) {
      owe_list(e, t, &link::PollRow::CustomSend);
      continue;
    }
    const std::optional<std::string> list = list_of(e, t.machine);
    labels::EngineLink link(e, t.machine);
    ListCommands commands(link, t.level);
    std::string last = labels::zap_list(link, "CUSTOM", t.level);
    bool problem = zap_failed(last);
    std::vector<CustomRow> elements;
    if (list && !problem) elements = elements_of(e, *list);
    if (!elements.empty()) {
      std::vector<link::CustomElement> values;
      // The value elements are gathered completely first, because format_custom_value gets the
      // whole vector and an index into it.
      for (const CustomRow& r : elements) values.push_back(r.value);
      std::vector<ListRow> rows;
      for (size_t i = 0; i < elements.size(); ++i) {
        const CustomRow& r = elements[i];
        const std::string type = text::trim(r.value.retvtype);
        rows.push_back({r.id, r.text, r.level, type.empty() ? "N" : link::format_custom_value(values, i, type, t.level),
                        format_custom_trigger(r, t.level)});
      }
      size_t start = 0;
      last = send_tree(commands, "CUSTOM", rows, start);
      problem = last != "0";
    }
    if (problem) {
      warn_by_result(e, t, last, {kUnlocked, kMemory, kBadReply});
      result = frame::translatemessage(kFailed);
    } else {
      // `elements` may be empty here, after a zap with nothing to send.
      refresh_qcresult(e, t.machine, elements);
    }
    finish_list(e, t, "CUSTOM", last, &link::PollRow::CustomSend, !problem);
  }
  return result;
}

}  // namespace vy::lists
