/*
 * Turns the text of one uploaded record into a ProductionRecord. parse_record lets read_head take
 * the part common to the types, then hands the record to a reader chosen by the type letter, which
 * picks its layout from the interface level. The readers share Layout, which answers a missing
 * separator with position 0, so a short record gives empty texts and zero numbers instead of an
 * error. Corrections to bundle, quantity and option run last, since they depend on fields read
 * before them. last_prod_text and type1_reason work on the raw text without a full parse.
 */
#include "production/record.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "link/supervision.h"
#include "orders/fields.h"
#include "platform/text/text.h"

namespace vy::production {

namespace {

using orders::levelCode;

// Shifts the wanted decimals in front of the point, rounds halves away from zero and shifts back:
// 12.3456 with 2 decimals goes through 1234.56 and 1235 to 12.35.
double round_to(double v, int decimals) {
  const double f = std::pow(10.0, decimals);
  return std::round(v * f) / f;
}

double number2(std::string_view f) { return round_to(record_number(f), 2); }
// Six decimals keep a size such as 10.0625 whole, where number2 would make it 10.06.
double number6(std::string_view f) { return round_to(record_number(f), 6); }

// Drops the three quote characters wherever they stand in the text; blanks stay, so a caller that
// needs a bare value still has to trim.
std::string unquoted(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '\'' && c != '`' && c != '"') out += c;
  return out;
}

// Pattern texts that pass the number test are filled to three digits; others stay.
std::string pattern_of(std::string_view f) {
  std::string p = text::trim(f);
  // "7" becomes "007" and "12" becomes "012". The size test also guards the subtraction, which is
  // unsigned and would wrap for texts longer than three.
  if (link::num_string(p) && p.size() < 3) p.insert(0, 3 - p.size(), '0');
  return p;
}

// Restores leading zeros lost in the record, so "7:05:09" becomes "07:05:09". A blank field comes
// out as eight zeros, not as an empty text.
std::string padded_time(std::string_view f) {
  std::string t = text::trim(f);
  if (t.size() < 8) t.insert(0, 8 - t.size(), '0');
  return t;
}

// Positions in a record: 1-based, with the "$" separators found once.
class Layout {
 public:
  // Keeps a view and no copy, so the record text must outlive the layout. Positions are stored
  // 1-based ("ab$c" gives 3), which leaves 0 free to mean that there is no such separator.
  explicit Layout(std::string_view text) : text_(text) {
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] == '$') dollars_.push_back(i + 1);
  }
  // The position of the k-th "$"; 0 when the record has fewer.
  size_t dollar(size_t k) const { return k >= 1 && k <= dollars_.size() ? dollars_[k - 1] : 0; }
  size_t count() const { return dollars_.size(); }
  // n characters after the k-th "$"; 0 when there is none.
  size_t after(size_t k, size_t n) const { return dollar(k) ? dollar(k) + n : 0; }
  // n characters from position `from`.
  std::string at(size_t from, size_t n) const { return from ? orders::field(text_, from, n) : std::string(); }
  // From position `from` to before the k-th "$" (to the end when there is none).
  std::string to(size_t from, size_t k) const {
    // Position 0 comes from after() when its separator is missing; the field is then empty rather
    // than read from the start of the record.
    if (from == 0 || from > text_.size()) return {};
    const size_t end = dollar(k);
    // Two separators side by side enclose an empty field: in "A$$B" the field after the first "$"
    // starts at 3, where the second "$" stands. The test also keeps the unsigned length below from
    // wrapping.
    if (end && end <= from) return {};
    // In "01$abc$" a start of 4 and a second "$" at 7 give the three characters "abc". A record
    // cut off before its closing "$" still yields the text up to its end.
    return std::string(text_.substr(from - 1, end ? end - from : std::string_view::npos));
  }
  // From after the k-th "$" plus n to the end.
  std::string rest(size_t from) const { return from && from <= text_.size() ? std::string(text_.substr(from - 1)) : ""; }

 private:
  std::string_view text_;
  std::vector<size_t> dollars_;
};

// Brings the lengths of a line that reports feet to inches and passes others through. Piece
// lengths are rounded to whole inches, footage is not: 10.26 feet is a length of 123 but a footage
// of 123.12.
struct Scale {
  bool feet;
  double length(double v) const { return feet ? std::round(v * 12) : v; }
  double footage(double v) const { return feet ? v * 12 : v; }
};

// Bundle of the "$" layout: "0" is 0, a number above 0 is itself, anything else 899.
double bundle_of(std::string_view f) {
  // The text is compared because an empty or unreadable field also turns into the number 0. "0 "
  // gives 0, "12" gives 12 and an empty field 899, which is still below the scrap range and so
  // keeps its quantity.
  if (text::rtrim(f) == "0") return 0;
  const double n = number2(f);
  return n > 0 ? n : 899;
}

// Scrap bundles (900 and up) have no quantity and carry their scrap code; bundle 0 has none.
void apply_bundle(ProductionRecord& r) {
  // Must run after bundle, qty and code_val are read, as it overwrites them. Bundle 905 becomes
  // quantity 0 with code 5; bundles from 1 to 899 are left as they are.
  if (r.bundle >= 900) {
    r.qty = 0;
    r.code_val = r.bundle - 900;
  } else if (r.bundle == 0) {
    // code_val is not touched here, so bundle 0 keeps the code read from the record.
    r.qty = 0;
  }
}

// An "H" moves to ordertype and the option itself becomes "R", while the hole values stay. With
// another option the hole values are cleared. It has to follow the reading of the holes, which
// still looks for "H".
void set_option(ProductionRecord& r) {
  if (r.option == "H") {
    r.ordertype = "H";
    r.option = "R";
  } else {
    r.holecount = 0;
    r.offset = 0;
  }
}

std::string kelm_material(const RecordContext& c, double gauge, const std::string& colour, double width) {
  return unquoted(c.kelm_material ? c.kelm_material(gauge, colour, width) : std::string());
}

// The material is passed by reference, so a change made by the hook lands in the caller's record.
// It must therefore be filled before this call.
std::string kelm_pcode(const RecordContext& c, const std::string& order, std::string& material,
                       const std::string& item_id) {
  return c.kelm_pcode ? c.kelm_pcode(order, material, c.pcode, item_id, c.machine) : c.pcode;
}

// Fills the item id to four characters, so "12" becomes "0012" and a blank field "0000".
std::string item_id_of(std::string_view f) {
  std::string id = text::trim(f);
  if (id.size() < 4) id.insert(0, 4 - id.size(), '0');
  return id;
}

// Type 1 from level 2.0, standard variant.
void production_dollar(ProductionRecord& r, const Layout& l, const RecordContext& c, const Scale& s) {
  const int lv = levelCode(c.level);
  // The body starts 18 characters after the first "$", behind one for the type, 8 for the date and
  // 8 for the time. The address is five wide from level 3.0 and four before, and the order follows
  // it without a separator, so both lines must use the same width.
  r.address = l.at(l.after(1, 18), lv >= 300 ? 5 : 4);
  r.order = unquoted(l.to(l.after(1, 18 + (lv >= 300 ? 5 : 4)), 2));
  r.material = unquoted(l.to(l.after(2, 1), 3));
  r.pcode = l.to(l.after(3, 1), 4);
  r.bundle = bundle_of(l.to(l.after(4, 1), 5));
  r.qty = number2(l.to(l.after(5, 1), 6));
  // The HVAC layout carries height and width in place of length, pattern and option. It leaves
  // before set_option, which has nothing to work on here.
  if (c.hvac) {
    const bool late = lv >= 209;
    r.ptype = number2(l.at(l.after(6, 1), 1));
    const std::string h = l.to(l.after(6, 2), 7), w = l.to(l.after(7, 1), 8);
    r.height = number6(h), r.width = number6(w);
    if (lv >= 329) r.height_text = text::trim(h), r.width_text = text::trim(w);
    // From level 2.09 lock and the two halves of P are closed by separators of their own. This
    // moves the later fields three separators on: footage follows the 12th "$" instead of the 9th.
    // type1_reason counts on the same shift.
    if (late) {
      r.lock = number2(l.to(l.after(8, 1), 9));
      r.VE = l.at(l.after(9, 1), 1);
      r.CO = l.at(l.after(9, 2), 1);
      r.P = text::trim(l.to(l.after(9, 3), 10)) + text::trim(l.to(l.after(10, 1), 11));
      r.invcoil = unquoted(l.to(l.after(11, 1), 12));
      r.footage = number2(l.to(l.after(12, 1), 13));
      if (r.bundle < 900) r.code_val = number2(l.to(l.after(13, 1), 14));
      r.reason = l.at(l.after(14, 1), 1);
    } else {
      r.lock = number2(l.at(l.after(8, 1), 1));
      r.VE = l.at(l.after(8, 2), 1);
      r.CO = l.at(l.after(8, 3), 1);
      r.P = l.at(l.after(8, 4), 2);
      r.invcoil = unquoted(l.to(l.after(8, 6), 9));
      r.footage = number2(l.to(l.after(9, 1), 10));
      if (r.bundle < 900) r.code_val = number2(l.to(l.after(10, 1), 11));
      r.reason = l.at(l.after(11, 1), 1);
    }
    apply_bundle(r);
    return;
  }
  const std::string length = l.to(l.after(6, 1), 7);
  r.length = s.length(number6(length));
  if (lv >= 329) r.length_text = text::trim(length);
  r.pattern = pattern_of(l.to(l.after(7, 1), 8));
  r.option = l.at(l.after(8, 1), 1);
  r.invcoil = unquoted(l.to(l.after(8, 2), 9));
  r.footage = s.footage(number2(l.to(l.after(9, 1), 10)));
  // A scrap bundle gets its code from the bundle number in apply_bundle, so the field is not read
  // for it.
  if (r.bundle < 900) r.code_val = number2(l.to(l.after(10, 1), 11));
  r.reason = l.at(l.after(11, 1), 1);
  // The hole fields are read from level 2.06 on and just for option "H"; the reason takes one
  // character after the 11th "$", so the count starts at the second.
  if (r.option == "H" && lv >= 206) {
    const std::string holes = l.to(l.after(11, 2), 12);
    r.holecount = holes.empty() ? 0 : number2(holes);
    r.offset = number2(l.to(l.after(12, 1), 13));
  }
  apply_bundle(r);
  // Comes after the hole test above, because it replaces the "H" that the test looks for.
  set_option(r);
}

// Type 1 below level 2.0, fixed columns.
void production_fixed(ProductionRecord& r, const Layout& l, const Scale& s) {
  r.order = unquoted(l.at(24, 12));
  r.material = unquoted(l.at(36, 12));
  // Read as a plain number and not through bundle_of, so a blank bundle is 0 here and ends with
  // quantity 0.
  r.bundle = number2(l.at(48, 3));
  r.qty = number2(l.at(51, 4));
  r.length = s.length(number2(l.at(55, 8)));
  r.invcoil = unquoted(l.at(63, 12));
  r.footage = s.footage(number2(l.at(75, 7)));
  r.reason = l.at(82, 1);
  if (r.bundle < 900) r.code_val = number2(l.at(83, 3));
  r.pattern = pattern_of(l.at(86, 3));
  r.option = l.at(89, 1);
  r.holecount = r.offset = 0;
  apply_bundle(r);
  if (r.option == "H") r.option = "R";
}

// Type 1 at level 1.11.
void production_kelm(ProductionRecord& r, const Layout& l, const RecordContext& c, const Scale& s) {
  // At this level the order begins at position 29 and runs to the first "$"; the later fields mix
  // fixed widths with separators.
  r.order = unquoted(l.to(29, 1));
  const double gauge = number2(l.at(l.after(1, 1), 2));
  const std::string colour = l.to(l.after(1, 3), 2);
  const double width = number2(l.at(l.after(2, 1), 6));
  // The same four characters are read as a number, for the scrap test below, and as text for the
  // item id.
  const double item = number2(l.at(l.after(2, 10), 4));
  r.item_id = item_id_of(l.at(l.after(2, 10), 4));
  r.qty = number2(l.at(l.after(2, 14), 4));
  r.length = s.length(number2(l.at(l.after(2, 18), 8)));
  r.invcoil = unquoted(l.to(l.after(2, 26), 3));
  r.footage = s.footage(number2(l.at(l.after(3, 1), 7)));
  r.reason = l.at(l.after(3, 8), 1);
  if (item < 9900) r.code_val = number2(l.at(l.after(3, 9), 3));
  r.pattern = pattern_of(l.to(l.after(3, 12), 4));
  r.option = l.at(l.after(4, 1), 1);
  r.bundle = 0;
  // The item number plays the part that the bundle has in other layouts: item 9905 is scrap with
  // code 5 and no quantity, and item 0 has no quantity either.
  if (item >= 9900) {
    r.qty = 0;
    r.code_val = item - 9900;
  } else if (item == 0) {
    r.qty = 0;
  }
  // The material has to be there before the product code, whose hook receives it and may change
  // it.
  r.material = kelm_material(c, gauge, colour, width);
  r.pcode = kelm_pcode(c, r.order, r.material, r.item_id);
  r.holecount = r.offset = 0;
  if (r.option == "H") r.option = "R";
}

void production(ProductionRecord& r, const Layout& l, const RecordContext& c) {
  const Scale s{c.multiplier};
  const int lv = levelCode(c.level);
  // Level 1.11 is tested by itself first, since it would otherwise fall among the levels below
  // 2.0. An HVAC program below 2.0 matches none of the branches and keeps the defaults.
  if (lv == orders::kFirmwareLevel)
    production_kelm(r, l, c, s);
  else if (lv >= 200)
    production_dollar(r, l, c, s);
  else if (!c.hvac)
    production_fixed(r, l, s);
}

void coil_change(ProductionRecord& r, const Layout& l, const RecordContext& c) {
  const int lv = levelCode(c.level);
  if (lv == orders::kFirmwareLevel) {
    r.invcoil = unquoted(l.to(29, 1));
    r.order = unquoted(l.to(l.after(1, 1), 2));
    r.material = kelm_material(c, number2(l.at(l.after(2, 1), 2)), l.to(l.after(2, 3), 3),
                               number2(l.at(l.after(3, 1), 6)));
    r.reason = l.at(l.after(3, 16), 1);
  } else if (lv >= 200) {
    r.invcoil = unquoted(l.to(l.after(1, 18), 2));
    r.order = unquoted(l.to(l.after(2, 1), 3));
    r.material = unquoted(l.to(l.after(3, 1), 4));
    r.pcode = l.to(l.after(4, 1), 5);
    r.reason = l.at(l.after(7, 1), 1);
  } else {
    r.invcoil = unquoted(l.at(24, 12));
    r.order = unquoted(l.at(36, 12));
    r.material = unquoted(l.at(48, 12));
    r.reason = l.at(69, 1);
    r.has_employee = true;
    // The employee id has no fixed width and is closed by the first "$". Without one, to() would
    // take everything up to the end of the record, hence the count test.
    r.employ_id = l.count() ? number2(l.to(70, 1)) : 0;
  }
  r.footage = 0;
}

// Types 3 and 7.
void run_or_delay(ProductionRecord& r, const Layout& l, const RecordContext& c) {
  const int lv = levelCode(c.level);
  if (lv == orders::kFirmwareLevel) {
    r.order = unquoted(l.to(29, 1));
    r.material = kelm_material(c, number2(l.at(l.after(1, 1), 2)), l.to(l.after(1, 3), 2),
                               number2(l.at(l.after(2, 1), 6)));
    r.item_id = item_id_of(l.at(l.after(2, 7), 4));
    r.pcode = kelm_pcode(c, r.order, r.material, r.item_id);
  } else if (lv >= 200) {
    r.order = unquoted(l.to(l.after(1, 18), 2));
    r.material = unquoted(l.to(l.after(2, 1), 3));
    r.pcode = l.to(l.after(3, 1), 4);
    r.bundle = number2(l.to(l.after(4, 1), 5));
    r.employ_id = number2(l.to(l.after(5, 1), 6));
    r.has_employee = true;
    // Type 3 shares this layout but leaves code_val at 0 from level 2.0 on.
    if (r.type == '7') r.code_val = number2(l.at(l.after(6, 1), 2));
  } else {
    r.order = unquoted(l.at(24, 12));
    r.material = unquoted(l.at(36, 12));
    r.bundle = number2(l.at(48, 3));
    // Without a separator the record has no employee part, and has_employee stays false so that a
    // missing id can be told from an id of 0.
    if (l.count()) {
      r.has_employee = true;
      r.employ_id = number2(l.to(51, 1));
      r.code_val = number2(l.at(l.after(1, 1), 2));
    }
  }
}

// Level 1.11 sends the order alone, and a product code is read from level 2.0 on; fields not sent
// stay empty.
void order_request(ProductionRecord& r, const Layout& l, const RecordContext& c) {
  const int lv = levelCode(c.level);
  if (lv == orders::kFirmwareLevel) {
    r.order = unquoted(l.to(29, 1));
  } else if (lv >= 200) {
    r.order = unquoted(l.to(l.after(1, 18), 2));
    r.material = unquoted(l.to(l.after(2, 1), 3));
    r.pcode = text::rtrim(l.to(l.after(3, 1), 4));
  } else {
    r.order = unquoted(l.at(24, 12));
    r.material = unquoted(l.at(36, 12));
  }
}

// The reason is three characters wide up to level 3.02 and of free length, closed by the second
// "$", from 3.03.
void memory_loss(ProductionRecord& r, const Layout& l, const RecordContext& c) {
  const int lv = levelCode(c.level);
  if (lv == orders::kFirmwareLevel)
    r.reason = l.at(29, 3);
  else if (lv >= 303)
    r.reason = l.to(l.after(1, 18), 2);
  else if (lv >= 200)
    r.reason = l.at(l.after(1, 18), 3);
  else
    r.reason = l.at(24, 3);
}

void list_selection(ProductionRecord& r, const Layout& l, const RecordContext& c) {
  r.listid = number2(l.to(l.after(1, 18), 2));
  if (levelCode(c.level) < 203) return;
  r.list_type = l.at(l.after(2, 1), 1);
  r.data_type = l.at(l.after(2, 2), 1);
  // A record without the third "$" carries no value. List type "Q" with data type "N" then counts
  // as "1", others as empty.
  if (l.count() >= 3)
    r.value = l.to(l.after(2, 3), 3);
  else
    r.value = r.list_type == "Q" && r.data_type == "N" ? "1" : "";
}

void trigger_answer(ProductionRecord& r, const Layout& l, const RecordContext& c) {
  r.address = l.at(l.after(1, 18), 5);
  r.listid = number2(l.to(l.after(1, 23), 2));
  r.listtrigr = number2(l.to(l.after(2, 1), 3));
  // Starts at the second character after the "$"; the first one is not part of the value.
  r.value = l.to(l.after(3, 2), 4);
  // The flag "1" turns just a blank answer into "OVERRIDE"; an answer that was given is kept even
  // when the flag is set.
  if (levelCode(c.level) >= 313 && l.at(l.after(4, 1), 1) == "1" && text::trim(r.value).empty())
    r.value = "OVERRIDE";
}

// SPC samples from level 3.06; the counts of a raw sample come with later levels.
void spc_sample(ProductionRecord& r, const Layout& l, const RecordContext& c) {
  const Scale s{c.multiplier};
  ProductionRecord::Spc& p = r.spc;
  if (r.type == 'B') {
    p.smpdate = record_date(l.at(l.after(1, 18), 8));
    p.smptime = padded_time(l.at(l.after(1, 26), 8));
    p.attribute = l.at(l.after(1, 34), 1);
    p.temp = number2(l.to(l.after(1, 35), 2));
    // Each pair is "plength,mlength".
    for (int n = 0; n < 5; ++n) {
      // The five pairs lie between the 2nd and the 7th "$": n = 0 is read from the 2nd to the 3rd,
      // n = 4 from the 6th to the 7th.
      const std::string f = l.to(l.after(n + 2, 1), n + 3);
      const size_t comma = f.find(',');
      p.plength[n] = s.length(number2(f.substr(0, comma)));
      // "10.5,10.48" gives 10.5 and 10.48. Without a comma the whole field is the first length and
      // the second is 0.
      p.mlength[n] = comma == std::string::npos ? 0 : s.length(number2(std::string_view(f).substr(comma + 1)));
    }
    return;
  }
  p.address = l.at(l.after(1, 18), 5);
  p.attribute = l.at(l.after(1, 23), 1);
  p.temp = number2(l.to(l.after(1, 24), 2));
  p.plength[0] = s.length(number2(l.to(l.after(2, 1), 3)));
  p.mlength[0] = s.length(number2(l.to(l.after(3, 1), 4)));
  if (r.type == 'A') {
    p.smpindex = number2(l.to(l.after(4, 1), 5));
    p.smpsize = number2(l.to(l.after(5, 1), 6));
    p.smpdate = record_date(l.at(l.after(6, 1), 8));
    // The time follows the 8 date characters directly, so it starts 9 after the separator.
    p.smptime = padded_time(l.to(l.after(6, 9), 7));
    return;
  }
  p.smpdate = r.date;
  p.smptime = r.time;
  const int lv = levelCode(c.level);
  if (lv >= 309) {
    p.syncstat = l.at(l.after(4, 1), 1);
    p.qcerrors = l.to(l.after(4, 2), 5);
  }
  if (lv >= 311) {
    p.avgcounts = number2(l.to(l.after(5, 1), 6));
    p.instcounts = number2(l.to(l.after(6, 1), 7));
  }
}

}  // namespace

// Finds the numeric part itself, so that forms strtod would also accept, such as "inf" or "0x10",
// do not get through. " 12.5 in" gives 12.5, "1.2.3" stops at the second point with 1.2, and a
// sign or point without digits gives 0.
double record_number(std::string_view f) {
  size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  const size_t start = i;
  if (i < f.size() && (f[i] == '+' || f[i] == '-')) ++i;
  bool digits = false, point = false;
  for (; i < f.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(f[i])))
      digits = true;
    else if (f[i] == '.' && !point)
      point = true;
    else
      break;
  }
  if (!digits) return 0;
  size_t end = i;
  if (i < f.size() && (f[i] == 'E' || f[i] == 'e')) {
    // The exponent counts only when a digit follows: "3E2" is 300, while "3E" and "3E+" are 3.
    size_t j = i + 1;
    if (j < f.size() && (f[j] == '+' || f[j] == '-')) ++j;
    if (j < f.size() && std::isdigit(static_cast<unsigned char>(f[j]))) {
      while (j < f.size() && std::isdigit(static_cast<unsigned char>(f[j]))) ++j;
      end = j;
    }
  }
  return std::strtod(std::string(f.substr(start, end - start)).c_str(), nullptr);
}

double stored_length(double inches) { return round_to(inches, 3); }

// Checks both slashes and the six digits before converting; text after the eighth character is
// ignored. "03/07/79" is in 2079 and "03/07/80" in 1980.
Date record_date(std::string_view t) {
  if (t.size() < 8 || t[2] != '/' || t[5] != '/') return {};
  for (size_t i : {0u, 1u, 3u, 4u, 6u, 7u})
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return {};
  const int month = std::atoi(std::string(t.substr(0, 2)).c_str());
  const int day = std::atoi(std::string(t.substr(3, 2)).c_str());
  const int yy = std::atoi(std::string(t.substr(6, 2)).c_str());
  return Date::fromYmd(yy < 80 ? 2000 + yy : 1900 + yy, month, day);
}

ProductionRecord read_head(std::string_view text, double level) {
  ProductionRecord r;
  r.text = std::string(text);
  r.unit = std::string(text.substr(0, 2));
  const Layout l(text);
  std::string left;
  size_t first = 0;
  if (levelCode(level) >= 200) {
    // From level 2.0 the count has a free width and ends at the first "$"; below that it fills
    // positions 3 to 6, with the type at 7.
    left = l.to(3, 1);
    first = l.after(1, 1);
  } else {
    left = l.at(3, 4);
    first = 7;
  }
  r.records_left = left.find('*') != std::string::npos ? 9999 : number2(left);
  const std::string type = l.at(first, 1);
  r.type = type.empty() ? ' ' : type[0];
  // The 0 of a missing separator must stay 0. Adding to it would read the date from the start of
  // the record.
  r.date_text = l.at(first ? first + 1 : 0, 8);
  r.date = record_date(r.date_text);
  r.time = padded_time(l.at(first ? first + 9 : 0, 8));
  return r;
}

ProductionRecord parse_record(std::string_view text, const RecordContext& c) {
  ProductionRecord r = read_head(text, c.level);
  // Without records left there is nothing but a head, so the body fields keep their defaults.
  if (r.records_left <= 0) return r;
  const Layout l(text);
  const bool kelm = levelCode(c.level) == orders::kFirmwareLevel;
  switch (r.type) {
    case '1': production(r, l, c); break;
    case '2': coil_change(r, l, c); break;
    case '3':
    case '7':
      // At level 1.11 types 7, 8, 9 and B have no body here, and type A means a product-code
      // change instead of an SPC sample.
      if (!kelm || r.type == '3') run_or_delay(r, l, c);
      break;
    case '5': order_request(r, l, c); break;
    case '6': memory_loss(r, l, c); break;
    case '8':
      if (!kelm) list_selection(r, l, c);
      break;
    case 'A':
      if (kelm) {
        r.listtext = l.to(29, 1);
        r.pcode = l.to(l.after(1, 1), 2);
      } else {
        spc_sample(r, l, c);
      }
      break;
    case '9':
    case 'B':
      if (!kelm) spc_sample(r, l, c);
      break;
    case 'C': trigger_answer(r, l, c); break;
    case 'E':
      r.kind = l.to(l.after(1, 18), 2);
      r.description = l.to(l.after(2, 1), 3);
      break;
    case 'F': r.body = l.rest(l.after(1, 18)); break;
    default: break;
  }
  return r;
}

// In both layouts the kept text begins with the type character. From level 2.0 a record without
// "$" gives an empty text.
std::string last_prod_text(std::string_view text, double level) {
  if (levelCode(level) >= 200) {
    const size_t d = text.find('$');
    return d == std::string_view::npos ? std::string() : text::rtrim(text.substr(d + 1));
  }
  return text::trim(orders::field(text, 7, 100));
}

// Repeats the reason positions of the production readers, so a change to one of those layouts has
// to be made here too.
char type1_reason(std::string_view text, double level, bool hvac) {
  const Layout l(text);
  const int lv = levelCode(level);
  std::string f;
  if (lv == orders::kFirmwareLevel)
    f = l.at(l.after(3, 8), 1);
  else if (lv < 200)
    f = l.at(82, 1);
  else
    f = l.at(l.after(hvac && lv >= 209 ? 14 : 11, 1), 1);
  return f.empty() ? ' ' : f[0];
}

}  // namespace vy::production
