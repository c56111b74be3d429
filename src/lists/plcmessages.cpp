/*
 * Replaces the PLC messages held by controllers with those of the `plcmessg` table.
 * `reset_plc_messages` copies the table once, then goes through the controllers one at a time:
 * lock, empty, create, finish. `PlcCommands` does the exchanges over one controller's link, and an
 * empty result text is its sign that no usable reply came. `plc_create_frame` both checks and
 * builds a message, so the values tested for fit are the ones sent.
 */
#include "lists/plcmessages.h"

#include <algorithm>
#include <cmath>

#include "frame/tables.h"
#include "labels/enginelink.h"
#include "link/supervision.h"
#include "link/vycomm.h"
#include "lists/listcmd.h"
#include "lists/listdownload.h"
#include "orders/exchange.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::lists {

namespace {

constexpr int kLockResult = 10274, kLockWarning = 10275, kUnlocked = 10276, kMemory = 10277, kNoAnswer = 10278,
              kFailed = 10279;
constexpr int kZapSends = 10;
constexpr double kPlcLevel = 3.16;

// A whole number of at most `width` digits, or nothing.
std::optional<std::string> whole(double value, size_t width) {
  // Rounds to the nearest whole number before measuring, so 99.6 becomes "100" and needs three
  // digits. A minus sign counts as a character; `plc_create_frame` refuses negative values itself.
  const std::string t = std::to_string(std::llround(value));
  if (t.size() > width) return std::nullopt;
  return t;
}

// Trailing blanks in the text do not count as a difference, so a padded read-back still matches
// the message that was sent.
bool same(const PlcMessage& a, const PlcMessage& b) {
  return a.id == b.id && text::rtrim(a.message) == text::rtrim(b.message) && a.mesgref == b.mesgref &&
         a.scrapref == b.scrapref && a.delayref == b.delayref && a.scrcode == b.scrcode && a.del_code == b.del_code;
}

// An empty field becomes a blank, which keeps each reference exactly one character wide in the
// frame.
char ref_of(const std::string& field) { return field.empty() ? ' ' : field[0]; }

}  // namespace

std::optional<std::string> plc_create_frame(const PlcMessage& m) {
  const auto id = whole(m.id, 5), scrap = whole(m.scrcode, 3), delay = whole(m.del_code, 2);
  if (!id || !scrap || !delay || m.id < 0 || m.scrcode < 0 || m.del_code < 0) return std::nullopt;
  // Id 12, text "JAM", references 1, 2 and 3, scrap code 5 and downtime code 7 give
  // "C+12$1JAM$25$37$"; `i_command` puts the "I" in front.
  return "C+" + *id + "$" + m.mesgref + frame_text(m.message) + "$" + m.scrapref + *scrap + "$" + m.delayref +
         *delay + "$";
}

IReply PlcCommands::i_command(const std::string& sub) {
  IReply r;
  const std::optional<std::string> reply = link_.transmit("I" + sub);
  if (!reply) return r;
  // The reply "IX0000120" splits into status '0', index 12 ("00012") and result "0". Any other
  // shape takes the link off line, while a plain transmission failure above only returns the empty
  // result and leaves a resend to the caller.
  if (reply->size() != 9 || !link::num_string(reply->substr(3, 5))) {
    link_.takeOffline();
    return r;
  }
  r.status = (*reply)[2];
  r.index = static_cast<long>(expr::valText(text::trim(reply->substr(3, 5))));
  r.result = reply->substr(8, 1);
  return r;
}

PlcCommands::Read PlcCommands::il_command() {
  Read r;
  std::optional<std::string> reply;
  // A read changes nothing on the controller, so it is simply repeated until a reply comes or the
  // error limit is reached.
  while (!(reply = link_.transmit("IL")) && !link_.errorLimitReached()) {
  }
  if (!reply) return r;
  std::vector<size_t> cuts;
  // For "IL12$1JAM$25$37$0" the cuts are 4, 9, 12 and 15: the id lies before the first, and each
  // of the next three parts is a reference character followed by its value. The last character of
  // the reply is the result.
  for (size_t i = 2; i < reply->size(); ++i)
    if ((*reply)[i] == '$') cuts.push_back(i);
  auto bad = [&] {
    link_.takeOffline();
    // The blank differs from the empty result on purpose: `create_plc_message` repeats its read on
    // empty but gives up on a blank.
    return Read{.result = " "};
  };
  if (cuts.size() < 4) return bad();
  const std::string& s = *reply;
  const std::string id = s.substr(2, cuts[0] - 2);
  auto after = [&](size_t k) { return cuts[k] + 1 < s.size() ? s[cuts[k] + 1] : ' '; };
  // Two adjacent "$" give an empty value; without the test the unsigned length would wrap round
  // and take the rest of the reply.
  auto value = [&](size_t k) { return cuts[k] + 2 <= cuts[k + 1] ? s.substr(cuts[k] + 2, cuts[k + 1] - cuts[k] - 2) : ""; };
  const std::string scrap = value(1), delay = value(2);
  const char refs[] = {after(0), after(1), after(2)};
  for (char c : refs)
    if (!link::num_string(std::string(1, c))) return bad();
  if (!link::num_string(id) || !link::num_string(scrap) || !link::num_string(delay)) return bad();
  r.message = {.id = expr::valText(text::trim(id)), .message = value(0), .mesgref = refs[0], .scrapref = refs[1],
               .delayref = refs[2], .scrcode = expr::valText(text::trim(scrap)),
               .del_code = expr::valText(text::trim(delay))};
  r.result = s.substr(s.size() - 1);
  return r;
}

std::string PlcCommands::zap_plc_messages() {
  IReply r;
  for (int sends = 1;; ++sends) {
    r = i_command("X");
    while (r.result.empty() && !link_.errorLimitReached()) r = i_command("X");  // uncounted resends
    if (r.result.empty()) return "";
    // An index above 0 means messages are left, so the command goes out again, up to ten answered
    // sends. Result "1" ends the loop at once.
    if (r.index > 0 && r.result != "1" && sends < kZapSends) continue;
    if (r.index > 0 && r.result == "0") return "9";
    return r.result;
  }
}

std::string PlcCommands::create_plc_message(const PlcMessage& m) {
  const std::optional<std::string> frame = plc_create_frame(m);
  if (!frame) return "2";  // refused here: the value would not fit the controller's field
  for (int n = 0; n < orders::kExchangeCap; ++n) {
    IReply r = i_command(*frame);
    // Any result, good or bad, is final. Only a missing one leaves it open whether the message was
    // created, and that is settled by reading it back.
    if (!r.result.empty()) return r.result;
    Read back;
    while ((back = il_command()).result.empty() && !link_.errorLimitReached()) {
    }
    if (link_.errorLimitReached() || back.result.empty() || back.result == " ") return "";
    PlcMessage sent = m;
    // The frame carried the text after `frame_text`, so the comparison must use that form, or a
    // text with "$" or ":" would look missing and be created twice.
    sent.message = frame_text(m.message);
    if (same(back.message, sent)) return back.result;
  }
  link_.takeOffline();
  return "";
}

std::string reset_plc_messages(link::vycomm& e, std::optional<double> machine, bool no_warning) {
  Activity activity(e, "Sending/Reseting PLC Messages.");
  std::string result = "T";
  std::vector<std::pair<std::string, PlcMessage>> all;  // work group, message in record order
  {
    frame::TableUse t(e.program, e.session, "plcmessg");
    if (t.ok())
      for (t->goTop(); !t->eof(); t->skip()) {
        if (t->isDeleted()) continue;
        const PlcMessage m{.id = t->field("mesg_id").asNumber(), .message = t->field("message").asText(),
                           .mesgref = ref_of(t->field("mesgref").asText()),
                           .scrapref = ref_of(t->field("scrapref").asText()),
                           .delayref = ref_of(t->field("delayref").asText()),
                           .scrcode = t->field("scrcode").asNumber(), .del_code = t->field("del_code").asNumber()};
        if (plc_create_frame(m)) all.push_back({text::rtrim(t->field("wrkgroup").asText()), m});
        else e.display_message("Warning", "PLC message " + expr::numberText(m.id) +
                                              " does not fit the controller's fields and is not sent.");
      }
    // The stable sort keeps messages with equal ids in record order.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.second.id < b.second.id; });
  }
  for (const ListTarget& t : list_controllers(e, kPlcLevel, machine)) {
    if (!lock_list(e, t, "PLCMESSG", {kLockResult, kLockWarning}, no_warning, result)) {
      // A controller that cannot be locked stays owed its list and does not hold up the others.
      owe_list(e, t, &link::PollRow::PLCMSend);
      continue;
    }
    labels::EngineLink link(e, t.machine);
    PlcCommands plc(link);
    std::string last = plc.zap_plc_messages();
    bool problem = zap_failed(last);
    if (!problem) {
      std::vector<const PlcMessage*> own, common;
      // One message of the controller's own group is enough to leave out all those of the empty
      // group; the two are not mixed.
      for (const auto& [group, m] : all) {
        if (group == t.wrkgroup) own.push_back(&m);
        else if (group.empty()) common.push_back(&m);
      }
      for (const PlcMessage* m : own.empty() ? common : own) {
        // The first result other than "0" ends the send, and `last` keeps it for the warning and
        // for `finish_list`.
        if ((last = plc.create_plc_message(*m)) != "0") {
          problem = true;
          break;
        }
      }
    }
    if (problem) {
      warn_by_result(e, t, last, {kUnlocked, kMemory, 0, kNoAnswer});
      result = frame::translatemessage(kFailed);
    }
    finish_list(e, t, "PLCMESSG", last, &link::PollRow::PLCMSend, !problem);
  }
  return result;
}

}  // namespace vy::lists
