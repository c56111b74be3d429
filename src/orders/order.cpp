/*
 * Builds the text lines that search for, create, delete and print into orders, and takes the
 * replies apart into an OrderReply. Nothing is kept between calls: the key parts go in trimmed,
 * each closed by "$", and the level passed decides which are included. On the way back
 * parse_o_reply picks one of two layouts, one delimited by "$" and one of fixed length. A caller
 * has to look at wellFormed before the other fields; is_order then tells whether the answer is
 * about the order asked for.
 */
#include "orders/order.h"

#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::orders {
namespace {

bool firmware(double level) { return levelCode(level) == kFirmwareLevel; }

std::string nameAndMaterial(const OrderKey& k, double level) {
  std::string s = text::trim(k.order) + "$";
  if (!firmware(level)) s += text::trim(k.material) + "$";
  return s;
}

OrderReply upperForm(std::string_view reply, double controllerLevel) {
  OrderReply r;
  const std::size_t d1 = reply.find('$');
  if (d1 == std::string_view::npos) return r;
  std::size_t d = d1;  // 0-based position of the "$" the fixed fields follow
  // Two characters precede the name, so a "$" at 0-based 6 gives a name of 4 characters from
  // position 3. The guard keeps the unsigned subtraction from wrapping when the "$" comes earlier.
  r.order = field(reply, 3, d1 >= 2 ? d1 - 2 : 0);
  if (!firmware(controllerLevel)) {
    const std::size_t d2 = reply.find('$', d1 + 1);
    // A fresh reply is returned so that the name already read does not leave with a malformed
    // answer.
    if (d2 == std::string_view::npos) return OrderReply{};
    r.material = std::string(reply.substr(d1 + 1, d2 - d1 - 1));
    d = d2;
  }
  const std::size_t p = d + 1;  // 1-based position of the "$"
  // Counted from the "$" at p: state +1, backup flag +2, count +3 to +7, index +8 to +12, result
  // +13. With p = 7 the result is character 20.
  const std::string count = field(reply, p + 3, 5), index = field(reply, p + 8, 5);
  if (!num_string(count) || !num_string(index)) return OrderReply{};
  r.state = field(reply, p + 1, 1);
  r.backup = field(reply, p + 2, 1) == "S";
  r.itemCount = fieldNumber(count);
  r.index = fieldNumber(index);
  r.result = field(reply, p + 13, 1);
  if (!firmware(controllerLevel)) {
    // find() counts from 0, so p + 13 is the character just after the result. The product code
    // runs from there to the next "$" and stays empty without one.
    const std::size_t d3 = reply.find('$', p + 13);
    if (d3 != std::string_view::npos) r.pcode = std::string(reply.substr(p + 13, d3 - p - 13));
  }
  r.wellFormed = true;
  return r;
}

OrderReply lowerForm(std::string_view reply, double passedLevel) {
  const std::size_t addressLen = levelCode(passedLevel) >= 300 ? 5 : 4;
  OrderReply r;
  // This form has no delimiters, so its length is checked first. With 4 address characters p is 7
  // and the result is character 19, the last one.
  if (reply.size() != 15 + addressLen) return r;
  const std::size_t p = 3 + addressLen;
  const std::string count = field(reply, p + 2, 5), index = field(reply, p + 7, 5);
  if (!num_string(count) || !num_string(index)) return r;
  r.address = field(reply, 3, addressLen);
  r.state = field(reply, p, 1);
  r.backup = field(reply, p + 1, 1) == "S";
  r.itemCount = fieldNumber(count);
  r.index = fieldNumber(index);
  r.result = field(reply, p + 12, 1);
  r.wellFormed = true;
  return r;
}

}  // namespace

std::string o_command(std::string_view sub, double level) {
  return (levelCode(level) >= 200 ? "o" : "O") + std::string(sub);
}

std::string ost_command(const OrderKey& k, double level, double pcodeVer) {
  std::string s = "OST" + nameAndMaterial(k, level);
  const std::string pcode = text::trim(k.pcode);
  if (!pcode.empty() && levelCode(level) >= levelCode(pcodeVer)) s += pcode + "$";
  return s;
}

std::string osd_command(const OrderKey& k, double level) {
  return "OSD" + nameAndMaterial(k, level) + text::trim(k.pcode) + "$";
}

std::string osa_command(std::string_view address) { return "OSA" + std::string(address); }

std::string oc_command(std::string_view option, const OrderKey& k, double level,
                       double pcodeVer) {
  std::string s = o_command("C", level) + std::string(option) + nameAndMaterial(k, level);
  if (levelCode(level) >= levelCode(pcodeVer)) s += text::trim(k.pcode) + "$";
  return s;
}

std::string od_command() { return "OD"; }
std::string ox_command() { return "OX"; }

std::vector<std::string> op_commands(std::string_view message, double level,
                                     std::string_view kind, int bundle) {
  std::vector<std::string> frames;
  const std::string head = std::string("O") + (text::upper(kind) == "BUNDLE" ? "B" : "P");
  const std::string number = bundle == 0 ? "000" : expr::strText(bundle, 3, 0);
  // A message of 120 characters gives frames of 50, 50 and 20; an empty message gives none.
  for (std::size_t at = 0; at < message.size(); at += 50) {
    frames.push_back(head + (at == 0 ? "C" : "A") + (levelCode(level) >= 200 ? number : "") +
                     std::string(message.substr(at, 50)));
  }
  return frames;
}

std::optional<std::string> peripheral_command(int n) {
  if (n < 1 || n > 10) return std::nullopt;
  return std::to_string(40 + n - 1) + "V";
}

std::string parse_peripheral_reply(std::string_view reply) {
  if (reply.size() > 3) return text::trim(reply.substr(3));
  return std::string(reply);
}

OrderReply parse_o_reply(std::string_view reply, double controllerLevel, double passedLevel) {
  return levelCode(passedLevel) >= 200 ? lowerForm(reply, passedLevel)
                                       : upperForm(reply, controllerLevel);
}

bool is_order(const OrderReply& r, const OrderKey& k, double level, double pcodeVer) {
  // Only the reply's trailing blanks are dropped while the key is trimmed on both sides, so a
  // leading blank in the reply makes the names differ.
  const auto same = [](std::string_view a, std::string_view b) {
    return text::rtrim(a) == text::rtrim(b);
  };
  if (!same(r.order, text::trim(k.order))) return false;
  if (firmware(level)) return true;
  if (!same(r.material, text::trim(k.material))) return false;
  return levelCode(level) < levelCode(pcodeVer) || same(r.pcode, text::trim(k.pcode));
}

bool ends_print_message(std::string_view result) {
  return result.size() == 1 && result[0] >= '1' && result[0] <= '7';
}

bool ends_index_walk(std::string_view result) {
  return result == "1" || result == "2" || result == "3";
}

std::string index_step(int wanted, int current) {
  if (current < wanted) return "+";
  if (current > wanted) return "-";
  return "";
}

}  // namespace vy::orders
