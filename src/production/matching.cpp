/*
 * Books one produced history row against the order and item it was made for. matchitems takes the
 * rows on which histfile and poll already stand and lets a Matcher look for the order, by address
 * first and then by its keys, and for the item within it. With an item it books footage and pieces
 * and may close item and order; without one it books the controller's footage alone. The order's
 * items are held in memory and changed together with their rows, so later steps see what was just
 * booked.
 */
#include "production/matching.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "frame/tables.h"
#include "frame/timeutil.h"
#include "link/vycomm.h"
#include "orders/targetspeed.h"
#include "orders/downloadparts.h"
#include "platform/expr/format.h"
#include "platform/table/session.h"
#include "platform/text/text.h"
#include "production/record.h"

namespace vy::production {

namespace {

using expr::strText;
using text::trim;
using Values = std::vector<std::pair<std::string, Value>>;

// Levels come from a number field, and 1.11 has no exact binary form, hence the tolerance.
bool is_level(double level, double exact) { return std::abs(level - exact) < 0.001; }

// Index keys are built from fixed-width fields, so a short text is filled with blanks and a long
// one cut; otherwise the next field would start in the wrong place.
std::string pad(const std::string& s, size_t width) {
  return s.size() >= width ? s.substr(0, width) : s + std::string(width - s.size(), ' ');
}

// The production record as the history row holds it.
struct Record {
  // Copied once when the Matcher is built, so later writes to the history row are not seen here.
  // Texts are kept as read, and comparisons trim them where needed.
  std::string type, reason, time, order, material, pcode, pattern, option, address, ordertype, item_id;
  Date date;
  double machine = 0, bundle = 0, qty = 0, length = 0, holecount = 0, offset = 0, footage = 0;

  explicit Record(table::WorkArea& h) {
    const auto t = [&](const char* f) { return h.field(f).asText(); };
    const auto n = [&](const char* f) { return h.field(f).asNumber(); };
    type = t("type"), reason = t("reason"), time = t("time"), order = t("order"), material = t("material");
    pcode = t("pcode"), pattern = t("pattern"), option = t("option"), address = t("address");
    ordertype = t("ordertype"), item_id = t("item_id");
    date = h.field("date").asDate();
    machine = n("machine"), bundle = n("bundle"), qty = n("qty"), length = n("length");
    holecount = n("holecount"), offset = n("offset"), footage = n("footage");
  }
  // Feet of `len`: twice over for option "A" with a pattern.
  double feet(double len) const { return qty * len / (doubled_length(option, pattern) ? 6 : 12); }
  bool hole_order() const { return trim(ordertype) == "H"; }
  bool reclaim() const { return trim(reason) == "X"; }
};

// An in-memory copy of an `items` row. `recno` leads back to the row; whoever changes a count here
// must write the row too, since completion is judged from these copies.
struct Item {
  uint32_t recno = 0;
  double ordid = 0, itmid = 0, qty = 0, qdone = 0, length = 0, pattern = 0, holecount = 0, offset = 0;
  double targrate = 0, nestscrap = 0, bundle = 0;
  std::string item_id, option, address, part_num, itemdesc, bndlecde, kelmpattrn;
  bool complete = false;

  explicit Item(table::WorkArea& i) : recno(i.recno()) {
    const auto t = [&](const char* f) { return i.field(f).asText(); };
    const auto n = [&](const char* f) { return i.field(f).asNumber(); };
    ordid = n("ordid"), itmid = n("itmid"), qty = n("qty"), qdone = n("qdone"), length = n("length");
    pattern = n("pattern"), holecount = n("holecount"), offset = n("offset"), targrate = n("targrate");
    nestscrap = n("nestscrap"), bundle = n("bundle");
    item_id = t("item_id"), option = t("option"), address = t("address"), part_num = t("part_num");
    itemdesc = t("itemdesc"), bndlecde = t("bndlecde"), kelmpattrn = t("kelmpattrn");
    complete = i.field("complete").asLogical();
  }
  bool open() const { return qty > qdone; }
  bool purchased() const { return trim(option) == "P"; }
};

// The order as it stood before this record was booked. `unbooked` means no footage used and no use
// date at that moment, which is how the order's first footage is recognised.
struct Order {
  uint32_t recno = 0;
  double ordid = 0, footage = 0, foots_used = 0;
  std::string ordertype, status, pcode;
  bool unbooked = false;
};

// Pattern 7 becomes "007", to compare with the record's pattern, which is text.
std::string pattern3(double pattern) {
  std::string s = strText(pattern, 3, 0);
  for (char& c : s)
    if (c == ' ') c = '0';
  return s;
}

// A blank option counts as "R", on the record's side and on the item's, so the two still match.
std::string option_text(const std::string& option) { return trim(option).empty() ? "R" : trim(option); }

// The digits of a scientific mantissa: point removed.
std::string digits(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '.'), s.end());
  return s;
}

// One record matched by one controller of the comm group.
class Matcher {
 public:
  Matcher(link::vycomm& e, const MatchInput& in, table::WorkArea& hist, table::WorkArea& poll)
      : e_(e), in_(in), rec_(hist), poll_(poll) {
    level_ = poll.field("uart_ver").asNumber();
    kelm_ = is_level(level_, 1.11);
    machine_ = poll.field("machine").asNumber();
    // Gags count like presses; a sum above 1 selects the punching keys in find_by_item_key.
    presses_ = poll.field("presses").asNumber() + poll.field("gags").asNumber();
    rec_option_ = option_text(rec_.option);
    // Only "R" and "L" are exchanged; other options pass unchanged. The item's option is not
    // flipped, so the turn is made once, on the record's side.
    if (poll.field("flipoptn").asLogical()) rec_option_ = rec_option_ == "R" ? "L" : rec_option_ == "L" ? "R" : rec_option_;
  }

  double run(MatchResults& out);

 private:
  // L(x): STR 10.3 below 3.29, STR 13.6 from 3.29.
  std::string L(double x) const { return level_ >= 3.29 ? strText(x, 13, 6) : strText(x, 10, 3); }
  // An address of blanks and zeros is no address, and below level 2.0 it is not looked at.
  bool has_address() const { return level_ >= 2.0 && rec_.address.find_first_not_of("0 ") != std::string::npos; }

  void find_by_address(table::WorkArea& s, table::WorkArea& items);
  void find_by_key(table::WorkArea& s);
  void take_order(table::WorkArea& s);
  void load_items(table::WorkArea& items);
  std::optional<size_t> find_by_item_key();
  void position_machine(table::WorkArea& m, const std::string& pcode);
  void book(table::WorkArea& s, table::WorkArea& items, MatchResults& out);
  void complete(table::WorkArea& s, table::WorkArea& items, const Item& item, MatchResults& out);
  void no_item(MatchResults& out);
  double targetspeed(double length);
  void book_controller(double feet, bool matched);
  void check_item(const Item& item);
  void error_row(const std::string& error, const std::string& desc);
  std::string head() const { return expr::dateText(rec_.date) + " " + rec_.time + " "; }
  std::string tail_common() const {
    return rec_.ordertype + strText(rec_.holecount, 3) + strText(holespace_, 8, 3) + " " + rec_.address + " ";
  }
  void shipinfo(const Item& item, table::WorkArea& s);

  link::vycomm& e_;
  // Input, engine and poll row are held by reference and must outlive the Matcher, which lives for
  // a single matchitems call.
  const MatchInput& in_;
  Record rec_;
  table::WorkArea& poll_;
  double level_ = 0, machine_ = 0, presses_ = 0;
  bool kelm_ = false;
  std::string rec_option_;
  std::optional<Order> order_;
  bool has_machine_row_ = false;
  // first_footage_ and done_ordid_ both carry an order id, with 0 for none; run turns them into
  // its signed result.
  double holespace_ = 0, machid_ = 0, first_footage_ = 0, done_ordid_ = 0;
  std::vector<Item> items_;  // the found order's items, in the order of its id index
  std::optional<size_t> item_;
  bool by_address_ = false;
};

void Matcher::take_order(table::WorkArea& s) {
  // Taken before anything is written, so book and complete can compare the order's earlier state
  // with the one they make.
  order_ = Order{.recno = s.recno(),
                 .ordid = s.field("ordid").asNumber(),
                 .footage = s.field("footage").asNumber(),
                 .foots_used = s.field("foots_used").asNumber(),
                 .ordertype = s.field("ordertype").asText(),
                 .status = trim(s.field("status").asText()),
                 .pcode = s.field("pcode").asText(),
                 .unbooked = s.field("foots_used").asNumber() == 0 && s.field("usedate").asDateTime().empty()};
}

void Matcher::load_items(table::WorkArea& items) {
  // Needs order_ to be set. item_ is a position in this list, so reloading it after item_ was
  // chosen would require choosing again.
  items_.clear();
  items.setOrder("ordid");
  for (items.seek(Value::number(order_->ordid)); !items.eof() && items.field("ordid").asNumber() == order_->ordid;
       items.skip())
    items_.emplace_back(items);
}

// The orders of the record's keys, each with its items; the item of the record's address with
// the lowest row wins, as a walk of the address index would find it first.
void Matcher::find_by_address(table::WorkArea& s, table::WorkArea& items) {
  const std::string key = pad(rec_.order, 20) + pad(rec_.material, 20) + pad(rec_.pcode, 20);
  const std::string address = trim(rec_.address);
  std::optional<uint32_t> best_order, best_item;
  s.setOrder("ordmatpc");
  for (s.seek(Value::text(key)); !s.eof(); s.skip()) {
    // Rows with equal keys stand together in the index, so the first row that differs ends the
    // walk.
    if (trim(s.field("order").asText()) != trim(rec_.order) || trim(s.field("material").asText()) != trim(rec_.material) ||
        trim(s.field("pcode").asText()) != trim(rec_.pcode))
      break;
    const double ordid = s.field("ordid").asNumber();
    const uint32_t order_row = s.recno();
    items.setOrder("ordid");
    for (items.seek(Value::number(ordid)); !items.eof() && items.field("ordid").asNumber() == ordid; items.skip())
      if (trim(items.field("address").asText()) == address && (!best_item || items.recno() < *best_item)) {
        best_item = items.recno();
        best_order = order_row;
      }
  }
  if (!best_order) return;
  // The walk has left both tables on other rows, so the winning order is visited again before its
  // fields are read and its items loaded.
  s.go(*best_order);
  take_order(s);
  load_items(items);
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].recno == *best_item) item_ = i;
  by_address_ = true;
}

void Matcher::find_by_key(table::WorkArea& s) {
  s.setOrder("ordmatpc");
  // With a product code the full key decides alone: a miss ends the search and leaves order_
  // empty. Only without one, or at older levels, is the walk below used, where the record's
  // machine has to agree.
  if ((level_ >= 2.0 || kelm_) && !trim(rec_.pcode).empty()) {
    if (s.seek(Value::text(pad(rec_.order, 20) + pad(rec_.material, 20) + pad(rec_.pcode, 20)))) take_order(s);
    return;
  }
  // Order and material lead the tag's key: found whatever SET EXACT says.
  const orders::PrefixSeek prefix(e_.session);
  for (s.seek(Value::text(pad(rec_.order, 20) + pad(rec_.material, 20))); !s.eof(); s.skip()) {
    if (trim(s.field("order").asText()) != trim(rec_.order) || trim(s.field("material").asText()) != trim(rec_.material))
      break;
    if (s.field("machine").asNumber() == rec_.machine) return take_order(s);
  }
}

// The key is the machine in three characters followed by the padded code. Without a row the hole
// spacing and id are 0, and has_machine_row_ keeps most key cases from matching. run calls this
// before find_by_item_key for that reason.
void Matcher::position_machine(table::WorkArea& m, const std::string& pcode) {
  m.setOrder("mac_pcode");
  has_machine_row_ = m.seek(Value::text(strText(machine_, 3) + pad(pcode, 20)));
  holespace_ = has_machine_row_ ? m.field("holespace").asNumber() : 0;
  machid_ = has_machine_row_ ? m.field("machid").asNumber() : 0;
}

// The key cases: which texts make an item's key in each pass.
std::optional<size_t> Matcher::find_by_item_key() {
  const bool hole = order_ && trim(order_->ordertype) == "H";
  const bool punching = presses_ > 1;
  // A is for level 1.11. With more than one press, C serves hole orders and B the others; with one
  // or none, E and D do. Two presses and an ordinary order therefore give B, which compares
  // length, pattern and option.
  enum Case { A, B, C, D, E } kase = kelm_ ? A : punching ? (hole ? C : B) : (hole ? E : D);
  // Only B and D below level 2.0 may match without a machine row.
  const bool needs_row = kase == C || kase == E || kase == A || level_ >= 2.0;
  if (needs_row && !has_machine_row_) return std::nullopt;
  const bool by_length = kase == B || kase == D;
  const std::string rec_pattern = rec_.pattern;

  // The key of one side; `sci` replaces the length by its leading digits.
  const auto key = [&](bool record, const Item* it, bool first, const std::string* sci) {
    const double len = record ? rec_.length : it->length;
    const std::string length = sci ? *sci : L(len);
    const std::string pattern = record ? rec_pattern : kase == A ? it->kelmpattrn : pattern3(it->pattern);
    const std::string option = record ? rec_option_ : option_text(it->option);
    const std::string bundle = strText(record ? rec_.bundle : it->bundle, 3);
    const double holes = record ? rec_.holecount : it->holecount, offset = record ? rec_.offset : it->offset;
    const std::string hole_part = strText(holes, 4) + strText(offset, 8, 3);
    // `first` puts the bundle, or in A the item id, in front. In B below level 3.29, bundle 2,
    // length 120.5, pattern 7 and option R give "  2", "   120.500", "007" and "R" joined. Both
    // sides must be built by this one function, as the comparison is of plain text.
    switch (kase) {
      case A: return (first ? trim(record ? rec_.item_id : it->item_id) : "") + strText(len, 10, 3) + pattern + option;
      case B: return (first ? bundle : "") + length + pattern + option;
      case C: return (first ? bundle : "") + hole_part + pattern;
      case D: return (first ? bundle : "") + length;
      case E: return (first ? bundle : "") + hole_part;
    }
    return std::string();
  };
  const std::string rec_sci = [&] {
    // The last digit of the controller's mantissa may be rounded, so it is dropped: "1.20500E+02"
    // gives "12050". An item of 120.5 is written "1.2050000000E+02" and cut to the same five
    // digits, so the two agree. An empty text turns this comparison off.
    const std::string m = in_.scilength.substr(0, in_.scilength.find_first_of("Ee"));
    return m.empty() ? m : digits(m.substr(0, m.size() - 1));
  }();
  const auto scan = [&](size_t from, bool first, bool open_only, bool sci) -> std::optional<size_t> {
    const std::string want = key(true, nullptr, first, sci ? &rec_sci : nullptr);
    for (size_t i = from; i < items_.size(); ++i) {
      const Item& it = items_[i];
      if (open_only && !it.open()) continue;
      std::string item_sci;
      if (sci) item_sci = digits(sci10(it.length)).substr(0, rec_sci.size());
      // Trailing blanks do not count, leading ones do, because they hold the fixed-width numbers
      // in place.
      if (text::rtrim(key(false, &it, first, sci ? &item_sci : nullptr)) == text::rtrim(want)) return i;
    }
    return std::nullopt;
  };
  // Leading digits are a second try, for length keys from level 3.29 on, made only after the exact
  // length found nothing.
  const bool sci_ok = by_length && level_ >= 3.29 && !rec_sci.empty() && has_machine_row_;
  const auto scan_both = [&](size_t from, bool first, bool open_only) {
    std::optional<size_t> hit = scan(from, first, open_only, false);
    if (!hit && sci_ok) hit = scan(from, first, open_only, true);
    return hit;
  };
  // The first pass includes the bundle. When its hit is already full, a later open item with the
  // same key is preferred: with items 10 of 10 and 4 of 10, the second takes the pieces. If none
  // is open the full item is kept, and the surplus shows as overproduction.
  if (std::optional<size_t> hit = scan_both(0, true, false)) {
    if (!items_[*hit].open() && !kelm_)
      if (std::optional<size_t> open = scan_both(*hit, true, true)) return open;
    return hit;
  }
  // The second pass leaves out the bundle, or the item id in A. Hole orders accept only an open
  // item here, as their keys say less about the piece.
  return scan_both(0, false, kase == C || kase == E);
}

// Shift footage and the shift's average rate; an unmatched record books only these two, and
// its rate is kept within 0 to 9999 rather than marked 9999.
void Matcher::book_controller(double feet, bool matched) {
  const double before = poll_.field("shftft").asNumber();
  const DateTime now = e_.program.clock->now(), start = in_.status_start;
  // Whole days and milliseconds are added so that a shift past midnight counts right: from 22:00
  // to 00:30 is 1440 - 1290 = 150 minutes. With 2900 ft before and 100 ft now the rate is 3000 /
  // 150 = 20. Without a start, or with one in the future, the rate is 0.
  const double minutes = start.empty() ? 0 : (now.jd - start.jd) * 1440.0 + (now.ms - start.ms) / 60000.0;
  double rate = minutes > 0 ? (before + feet) / minutes : 0;
  if (rate > 9999 || (matched && rate < 0)) rate = 9999;
  if (!matched && rate < 0) rate = 0;
  Values v = {{"shftft", Value::number(before + feet)}, {"av_rate", Value::number(rate)}};
  if (matched) {
    const double send = poll_.field("sendorders").asNumber();
    // The counter adds up only while it is already above 0; at 0 it is off and stays off. The
    // engine's own poll row gets the same value, so memory and table do not drift apart.
    const double sendorders = send > 0 ? send + feet : 0;
    v.emplace_back("sendorders", Value::number(sendorders));
    if (link::PollRow* row = e_.poll_row(machine_)) row->sendorders = sendorders;
    if (rec_.reclaim()) v.emplace_back("decrqty", Value::number(poll_.field("decrqty").asNumber() + feet));
    v.emplace_back("cur_foot", Value::number(0));
  }
  poll_.replace(v);
}

void Matcher::error_row(const std::string& error, const std::string& desc) {
  e_.error_row({error, desc, rec_.machine, rec_.order, rec_.material, rec_.pcode});
}

void Matcher::check_item(const Item& item) {
  // Compares the booked item with the record only when the addresses agree and pieces were made. A
  // difference is logged and changes nothing in the booking.
  if (trim(item.address) != trim(rec_.address) || rec_.qty <= 0) return;
  const std::string common = head() + strText(rec_.bundle, 3) + strText(rec_.qty, 5) + rec_.pattern + rec_.option +
                             L(rec_.length) + tail_common() + strText(order_->ordid, 7) + " " +
                             strText(item.ordid, 7) + " " + strText(item.itmid, 7);
  bool length_error = false;
  if (level_ < 3.29 || in_.scilength.empty()) {
    length_error = item.length != rec_.length;
  } else {
    const std::string m = in_.scilength.substr(0, in_.scilength.find_first_of("Ee"));
    const std::string i = sci10(item.length).substr(0, m.size());
    // The tolerance is one unit in the last place the controller sent. "1.20500" has 7 characters,
    // so it is 10 to the power -5, and a mere rounding difference is no error.
    length_error = i != m && std::abs(expr::valText(i) - expr::valText(m)) > std::pow(10.0, -(double(m.size()) - 2));
  }
  if (length_error) error_row("ITEM LENGTH ERROR", common + " " + L(item.length));
  // Level 1.11 compares patterns as text, the others as numbers, so "007" equals 7.
  const bool pattern_error = kelm_ ? trim(item.kelmpattrn) != trim(rec_.pattern) : item.pattern != expr::valText(rec_.pattern);
  if (pattern_error)
    error_row("ITEM PATTERN ERROR", common + " " + (kelm_ ? strText(item.length, 10, 3) : pattern3(item.pattern)));
}

void Matcher::shipinfo(const Item& item, table::WorkArea& s) {
  double lb_ft = 0;
  {
    // A material without a row leaves lb_ft at 0, and the shipping row is written all the same.
    frame::TableUse material(e_.program, e_.session, "material", std::string("material"));
    if (material.ok() && material->seek(Value::text(pad(s.field("material").asText(), 20))))
      lb_ft = material->field("lb_ft").asNumber();
  }
  frame::TableUse ship(e_.program, e_.session, "shipinfo", std::string("itmid"));
  if (!ship.ok()) return;
  Values v;
  for (const char* f : {"order", "material", "pcode", "machine", "custname", "custaddr1", "custaddr2", "custcity",
                        "custstate", "custzip", "custcntry", "stagebay", "loaddock", "ordid", "workorder"})
    v.emplace_back(f, s.field(f));
  v.emplace_back("shipinstru", s.field("custinstr"));
  const DateTime now = e_.program.clock->now();
  v.emplace_back("proddate", Value::date(Date{now.jd}));
  v.emplace_back("prodtime", Value::text(expr::dateTimeText(now, 2)));
  for (const auto& [f, n] : {std::pair{"itmid", item.itmid}, {"qty", item.qty}, {"qdone", item.qdone},
                             {"length", item.length}, {"bundle", item.bundle}, {"pattern", item.pattern},
                             {"holecount", item.holecount}})
    v.emplace_back(f, Value::number(n));
  v.emplace_back("option", Value::text(item.option));
  v.emplace_back("lb_ft", Value::number(lb_ft));
  // An item without an id gets a row of its own rather than the row of every other such item.
  if (item.itmid != 0 && ship->seek(Value::number(item.itmid))) {
    ship->replace(v);
  } else {
    ship->append(v);
  }
}

// Marks the item done, decides whether a label is due, and closes the order when no item is left
// open. book calls it once qdone has reached qty, with the new counts already in items_.
void Matcher::complete(table::WorkArea& s, table::WorkArea& items, const Item& item, MatchResults&) {
  const std::string level_word = text::upper(trim(e_.printdonelevel));
  bool print = e_.printwhendone && (level_word.empty() || level_word == "ITEM");
  if (e_.track.createships) shipinfo(item, s);
  // `item` refers to the same element as `booked` below, so the old flag has to be read before it
  // is set. Without it, further pieces on a finished item would print its bundle label again.
  const bool was_complete = item.complete;
  items.go(item.recno);
  items.replace({{"pattern", Value::number(0)},
                 {"complete", Value::logical(true)},
                 {"done_date", Value::date(Date{e_.program.clock->now().jd})}});
  // The copy follows the row, because the bundle test below looks through items_ and would
  // otherwise find this item unfinished.
  Item& booked = items_[*item_];
  booked.pattern = 0, booked.complete = true;
  double qty = 0, qdone = 0;
  // Below level 2.0 an order needs no machine row to be matched, so its items count without one:
  // the order is done when all of them are, not at its first.
  const bool row_optional = level_ < 2.0 && !kelm_;
  const auto counted = [&](const Item& it) { return (has_machine_row_ || row_optional) && !it.purchased(); };
  for (const Item& it : items_)
    if (counted(it)) qty += it.qty, qdone += it.qdone;
  // Stricter than being open: an item whose count is reached but which was never marked complete
  // still holds back the bundle label.
  const auto unfinished = [&](const Item& it) { return counted(it) && (it.open() || !it.complete); };
  if (e_.printwhendone && !print && !was_complete) {
    // A blank bundle code falls back to the bundle number, since all items without a code would
    // otherwise form one bundle.
    const bool by_code = level_word == "BNDLECDE" && !trim(booked.bndlecde).empty();
    if (level_word == "BUNDLE" || level_word == "BNDLECDE") {
      print = std::none_of(items_.begin(), items_.end(), [&](const Item& it) {
        return unfinished(it) && (by_code ? trim(it.bndlecde) == trim(booked.bndlecde) : it.bundle == rec_.bundle);
      });
    }
  }
  const auto open_item = std::find_if(items_.begin(), items_.end(), [&](const Item& it) { return counted(it) && it.open(); });
  s.go(order_->recno);
  // Closing the order depends on the counts alone; the complete flag is not asked.
  if (open_item == items_.end()) {
    const DateTime now = e_.program.clock->now();
    Values v = {{"status", Value::text("DONE")},
                {"lastdate", Value::dateTime(now)},
                {"usedate", Value::dateTime(now)},
                {"comp_date", Value::date(rec_.date)}};
    // When the pieces come out exactly, the used footage is set to the order's footage, which
    // removes the small differences summed up over many records.
    if (qty == qdone) v.emplace_back("foots_used", s.field("footage"));
    s.replace(v);
    // The status is the one from before this write, so the order is reported done, and an "ORDER"
    // label printed, only at the change to DONE and not for later pieces.
    if (order_->status != "DONE") {
      if (e_.track.returnorders && e_.track.Export && e_.exporthandle > 0) done_ordid_ = order_->ordid;
      if (e_.printwhendone && !print) print = level_word == "ORDER";
    }
  } else if (s.field("footage").asNumber() <= s.field("foots_used").asNumber()) {
    // The order's footage is used up while an item still lacks pieces. The number written is qdone
    // - qty, so an item with 4 of 10 done shows -6.
    error_row("DONE ERROR", head() + strText(rec_.bundle, 3) + strText(open_item->qdone - open_item->qty, 5) +
                                rec_.pattern + rec_.option + L(rec_.length) + tail_common() +
                                strText(order_->ordid, 7) + " " + strText(open_item->ordid, 7) + " " +
                                strText(open_item->itmid, 7) + " " + strText(s.field("footage").asNumber(), 6) + " " +
                                strText(s.field("foots_used").asNumber(), 6));
  }
  items.go(item.recno);
  if (print && in_.print_done) {
    // The activity shown is saved and put back, as printing replaces it for the time of the call.
    const std::string kept = e_.activity();
    e_.updatevalue("Printing Add-in Bundle Label");
    in_.print_done(item.ordid, item.itmid, level_word.empty() ? "ITEM" : level_word, rec_.machine);
    e_.restorevalue(kept);
  }
}

void Matcher::book(table::WorkArea& s, table::WorkArea& items, MatchResults& out) {
  // A reference, not a copy: the new counts must reach items_, where complete adds up the order.
  Item& item = items_[*item_];
  out.item_id = item.item_id;
  out.item_length = item.length;
  out.part_num = kelm_ ? item.itemdesc.substr(0, 30) : item.part_num;
  out.bndlecde = item.bndlecde;
  out.bundle = item.bundle;
  // The item's scrap is shared out per piece; a quantity of 0 gives 0 instead of a division by
  // zero.
  if (e_.program.mcver.find("Brenol Coil") != std::string::npos) out.nestscrap = item.qty ? item.nestscrap / item.qty : 0;
  const double feet = rec_.feet(rec_.length);
  if (trim(rec_.type) == "1" && !rec_.reclaim() && feet > 0) out.target_speed = item.targrate;
  // Set only for an order untouched until now and a record with footage. It has to use the
  // snapshot, since the row's foots_used changes in the next step.
  first_footage_ = order_->unbooked && order_->foots_used == 0 && feet > 0 ? order_->ordid : 0;

  s.go(order_->recno);
  // Added to the value read from the row now, not to the snapshot in order_.
  s.replace({{"foots_used", Value::number(s.field("foots_used").asNumber() + feet)},
             {"usedate", Value::dateTime(e_.program.clock->now())}});
  book_controller(feet, true);

  // Pieces made raise qdone. A record without pieces in bundle 900 or above lowers what the item
  // still asks for.
  if (rec_.qty > 0) {
    item.qdone += rec_.qty;
  } else if (rec_.bundle >= 900) {
    // Counted in thousandths, as the row keeps them: 30.3 in of 10.1 in pieces are 3 pieces.
    const double footage = std::round(stored_length(rec_.footage) * 1000);
    const double length = std::round(stored_length(rec_.length) * 1000);
    const double pieces = length > 0 ? std::floor(footage / length) : 0;
    // Stops at 0. An item of 5 with 2 done that loses 3 pieces is left with 2 of 2, and so
    // completes below.
    item.qty = std::max(0.0, item.qty - pieces);
  }
  items.go(item.recno);
  items.replace({{"qdone", Value::number(item.qdone)}, {"qty", Value::number(item.qty)}});
  // Has to come before complete, which sets the item's pattern to 0 and would make the pattern
  // check fail.
  check_item(item);
  if (item.qdone >= item.qty) complete(s, items, item, out);
  if (e_.Check_Production && item.qdone > item.qty)
    error_row("OVERPRODUCED", head() + item.item_id + " " + strText(rec_.bundle, 3) + strText(item.qdone - item.qty, 3) +
                                  rec_.pattern + rec_.option + L(rec_.length));
}

double Matcher::targetspeed(double length) {
  frame::TableUse pcdelnth(e_.program, e_.session, "pcdelnth");
  return pcdelnth.ok() ? orders::gettargetspeed(pcdelnth.area(), machid_, length) : 0;
}

void Matcher::no_item(MatchResults& out) {
  // A hole order without a length gets one from its holes: 12 holes spaced 8 in apart are 96 in,
  // which feet then turns into footage.
  const double length = !rec_.hole_order() || rec_.length > 0 ? rec_.length : rec_.holecount * holespace_;
  out.item_length = length;
  const double feet = rec_.feet(length);
  if (trim(rec_.type) == "1" && !rec_.reclaim() && feet > 0)
    out.target_speed = targetspeed(length);
  out.nestscrap = 0;
  book_controller(feet, false);
  // Nothing is booked, so the order's first footage is still to come: its start is told then.
  first_footage_ = 0;
  // The footage is booked by now; what follows only writes the error row, and not for a record
  // without any footage.
  if (!e_.Check_Production || (feet == 0 && rec_.footage == 0)) return;
  // The id is for the message alone: the order found, else the last item that bears the record's
  // address, else zeros.
  std::string ordid = "0000000";
  if (order_) {
    ordid = strText(order_->ordid, 7);
  } else if (has_address()) {
    frame::TableUse items(e_.program, e_.session, "items", std::string("address"));
    if (items.ok())
      for (items->seek(Value::text(pad(rec_.address, 5))); !items->eof() && items->found() &&
                                                          trim(items->field("address").asText()) == trim(rec_.address);
           items->skip())
        ordid = strText(items->field("ordid").asNumber(), 7);
  }
  error_row(order_ ? "NO ITEM MATCH" : "NO ORDER MATCH", head() + strText(rec_.bundle, 3) + strText(rec_.qty, 3) +
                                                          rec_.pattern + rec_.option + L(rec_.length) + tail_common() +
                                                          ordid);
}

double Matcher::run(MatchResults& out) {
  frame::TableUse s(e_.program, e_.session, "schedule", std::string("ordmatpc"), std::string());
  frame::TableUse items(e_.program, e_.session, "items", std::string("ordid"));
  frame::TableUse m(e_.program, e_.session, "machine", std::string("mac_pcode"));
  // Without all three tables nothing is booked, not even the controller's footage.
  if (!s.ok() || !items.ok() || !m.ok()) return 0;
  if (has_address()) find_by_address(s.area(), items.area());
  if (!order_) find_by_key(s.area());
  // The order's own code is preferred, since the keys of its items depend on that machine row.
  position_machine(m.area(), order_ ? order_->pcode : rec_.pcode);
  // A match by address has already set both order and item, so the key search is skipped for it.
  if (order_ && !item_) {
    load_items(items.area());
    item_ = find_by_item_key();
  }
  if (item_) {
    book(s.area(), items.area(), out);
  } else {
    no_item(out);
  }
  // Above 0 is the order just finished, below 0 the order just begun, 0 neither. Order 812 gives
  // 812 when done and -812 at its first footage; if one record does both, only the finish is told.
  return done_ordid_ != 0 ? done_ordid_ : -first_footage_;
}

}  // namespace

// 120.5 becomes "1.2050000000E+02". The ten decimals leave enough digits to cut down to however
// many the controller sent.
std::string sci10(double n) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.10E", n);
  return buf;
}

double matchitems(link::vycomm& e, MatchResults& out, const MatchInput& in) {
  table::WorkArea* hist = e.session.find("histfile");
  table::WorkArea* poll = e.session.find("poll");
  // Both tables must be open and on a row, as their current rows are the input.
  if (!hist || !poll || hist->eof() || poll->eof()) return 0;
  table::WorkArea* caller = e.session.current();
  const double result = Matcher(e, in, *hist, *poll).run(out);
  // If `items` is still open it is left selected, in the order of its order id; only otherwise
  // does the caller's area come back.
  if (table::WorkArea* items = e.session.find("items")) {
    e.session.select(items->number());
    items->setOrder("ordid");
  } else if (caller) {
    e.session.select(caller->number());
  }
  return result;
}

// A pattern of blanks or zeros is none. Ten pieces of 144 in are 120 ft, or 240 ft when this is
// true, because Record::feet then divides by 6 instead of 12.
bool doubled_length(const std::string& option, const std::string& pattern) {
  return trim(option) == "A" && trim(pattern).find_first_not_of('0') != std::string::npos;
}

// Fills the order and item fields of the current history row from its address alone. The row stays
// as it is when the address is blank or zero or no item fits.
void getqclistinfo(link::vycomm& e) {
  table::WorkArea* hist = e.session.find("histfile");
  if (!hist || hist->eof()) return;
  const std::string address = trim(hist->field("address").asText());
  if (address.find_first_not_of('0') == std::string::npos) return;
  table::WorkArea* caller = e.session.current();
  {
    frame::TableUse items(e.program, e.session, "items", std::string("address"));
    frame::TableUse s(e.program, e.session, "schedule", std::string("ordid"), std::string());
    if (items.ok() && s.ok()) {
      for (items->seek(Value::text(pad(address, 5))); !items->eof() && trim(items->field("address").asText()) == address;
           items->skip()) {
        // Several items can bear one address; the first whose order is marked `incontrlr` is
        // taken, and those without an order row are passed over.
        if (!s->seek(items->field("ordid")) || !s->field("incontrlr").asLogical()) continue;
        Values v;
        for (const char* f : {"order", "material", "pcode", "custname", "ordertype", "workorder"})
          v.emplace_back(f, s->field(f));
        v.emplace_back("item_id", items->field("item_id"));
        v.emplace_back("bundle", items->field("bundle"));
        hist->replace(v);
        break;
      }
    }
  }
  // The block above has ended, so its tables are released before the caller's area is selected
  // again.
  if (caller) e.session.select(caller->number());
}

}  // namespace vy::production
