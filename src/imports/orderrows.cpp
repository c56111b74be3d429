/*
 * Copies the current record of a work area into a plain OrderRow and builds the text keys by which
 * rows are grouped and shown. The reader resolves its field numbers once, and each read then walks
 * them by position. Order, material and kit keep their stored blanks here, because clean_key trims
 * and pads them when a key is built.
 */
#include "imports/orderrows.h"

#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::imports {

// With a start position of 0, rfind can match only at the front, so this is a prefix test that
// ignores case and leading blanks.
bool OrderRow::is_units() const { return text::upper(text::trim(order, " ")).rfind("UNITS=", 0) == 0; }

// Call only when is_units() holds: substr(6) skips the prefix, so "UNITS=25.4" yields "25.4", and
// it throws on text shorter than that.
double OrderRow::units_factor() const {
  const std::string t = text::trim(order);
  return expr::valText(std::string_view(t).substr(6));
}

namespace {

// The order must match the reads in operator() one for one; a swap would fill the wrong members
// without an error.
constexpr const char* kOrderFields[] = {"order_",   "material",   "pcode",    "message", "part_num", "option_",
                                        "bndl_msg", "prin_msg",   "item_id",  "action_", "user1",    "user2",
                                        "user3",    "user4",      "user5",    "partlabel", "bndlelabel", "bndlecde",
                                        "kit",      "stagger",    "bundle",   "qty",     "length",   "machine",
                                        "holecount", "offset",    "nestscrap", "schedule", "nomsubs"};

}  // namespace

OrderRowReader::OrderRowReader(table::WorkArea& area) : area_(area) {
  for (const char* name : kOrderFields) {
    const int field = area.table().fieldIndex(name);
    if (field < 0) throw XbaseError(err::kColumnNotFound, name, "Column " + std::string(name) + " is not found");
    fields_.push_back(field);
  }
}

OrderRow OrderRowReader::operator()() {
  size_t at = 0;
  // Each call moves on to the next field, so every read stands in its own statement to keep the
  // sequence fixed.
  const auto v = [&] { return area_.field(fields_[at++]); };
  const auto t = [&] { return text::rtrim(v().asText()); };
  const auto n = [&] { return v().asNumber(); };
  OrderRow r;
  r.recno = area_.recno();
  r.order = v().asText();
  r.material = v().asText();
  r.pcode = text::trim(t());
  r.message = t();
  r.part_num = text::trim(t());
  r.option = t();
  r.bndl_msg = t();
  r.prin_msg = t();
  r.item_id = text::trim(t());
  r.action = text::upper(text::trim(t()));
  r.user1 = t();
  r.user2 = t();
  r.user3 = t();
  r.user4 = t();
  r.user5 = t();
  r.partlabel = t();
  r.bndlelabel = t();
  r.bndlecde = t();
  r.kit = v().asText();
  r.stagger = text::upper(text::trim(t()));
  r.bundle = n();
  r.qty = n();
  r.length = n();
  r.machine = n();
  r.holecount = n();
  r.offset = n();
  r.nestscrap = n();
  r.schedule = v().asDate();
  r.nomsubs = v().asLogical();
  return r;
}

// Marks go before the trim, so blanks inside quotes are dropped too: "' A1 '" becomes "A1" plus
// padding. Text longer than `width` is not cut.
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
  // The K or O keeps a kit apart from an order of the same name, and the padding keeps "AB" + "C"
  // distinct from "A" + "BC".
  return std::string(kit ? "K" : "O") + clean_key(kit ? r.kit : r.order, kWidth) + clean_key(r.material, kWidth) +
         pcode;
}

}  // namespace vy::imports
