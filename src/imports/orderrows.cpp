#include "imports/orderrows.h"

#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::imports {

bool OrderRow::is_units() const { return text::upper(text::trim(order, " ")).rfind("UNITS=", 0) == 0; }

double OrderRow::units_factor() const {
  const std::string t = text::trim(order);
  return expr::valText(std::string_view(t).substr(6));
}

OrderRow read_order_row(table::WorkArea& a) {
  const auto t = [&](const char* f) { return text::rtrim(a.field(f).asText()); };
  const auto n = [&](const char* f) { return a.field(f).asNumber(); };
  OrderRow r;
  r.recno = a.recno();
  r.order = a.field("order_").asText();
  r.material = a.field("material").asText();
  r.pcode = text::trim(t("pcode"));
  r.message = t("message");
  r.part_num = text::trim(t("part_num"));
  r.option = t("option_");
  r.bndl_msg = t("bndl_msg");
  r.prin_msg = t("prin_msg");
  r.item_id = text::trim(t("item_id"));
  r.action = text::upper(text::trim(t("action_")));
  r.user1 = t("user1");
  r.user2 = t("user2");
  r.user3 = t("user3");
  r.user4 = t("user4");
  r.user5 = t("user5");
  r.partlabel = t("partlabel");
  r.bndlelabel = t("bndlelabel");
  r.bndlecde = t("bndlecde");
  r.kit = a.field("kit").asText();
  r.stagger = text::upper(text::trim(t("stagger")));
  r.bundle = n("bundle");
  r.qty = n("qty");
  r.length = n("length");
  r.machine = n("machine");
  r.holecount = n("holecount");
  r.offset = n("offset");
  r.nestscrap = n("nestscrap");
  r.schedule = a.field("schedule").asDate();
  r.nomsubs = a.field("nomsubs").asLogical();
  return r;
}

std::string clean_key(const std::string& raw, size_t width) {
  std::string out;
  for (char c : raw)
    if (c != '\'' && c != '`' && c != '$' && c != '~' && c != '"') out += c;
  out = text::trim(out);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

bool key_converted(const std::string& raw, const std::string& cleaned) {
  return text::trim(cleaned) != text::trim(raw);
}

std::string shown_key(const std::string& key, const std::string& material, const std::string& pcode) {
  return text::trim(key) + " (" + text::trim(material) + ", " + text::trim(pcode) + ")";
}

std::string group_key(const OrderRow& r) {
  constexpr size_t kWidth = 20;
  const bool kit = !text::trim(r.kit).empty();
  std::string pcode = r.pcode;
  if (pcode.size() < kWidth) pcode.resize(kWidth, ' ');
  return std::string(kit ? "K" : "O") + clean_key(kit ? r.kit : r.order, kWidth) + clean_key(r.material, kWidth) +
         pcode;
}

}  // namespace vy::imports
