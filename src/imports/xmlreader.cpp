/*
 * Reads an XML import file into the run's rows with a line-by-line matcher instead of a general
 * XML parser. XmlRead::step carries a file through three phases, each going on where the last call
 * stopped: State::open loads and splits it, State::check counts the section tags and makes the
 * temporary tables, and Reader::read matches the lines against the rules of the section they stand
 * in. Value rules fill the reader's member structs, and the end of a record turns these into rows
 * and merges them. Because a struct gathers values until its record ends, units must come before
 * the measures they govern, and each start line must reset what the previous record left. xml2tabl
 * does the whole read in one call, with the renaming and erasing of the file around it.
 */
#include "imports/xmlreader.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include "frame/prompt.h"
#include "imports/delimited.h"
#include "imports/importfiles.h"
#include "platform/text/text.h"

namespace vy::imports {

namespace {

namespace fs = std::filesystem;

// The first line gets a larger limit, so a declaration line that is long still reaches
// has_declaration in one piece.
constexpr size_t kFirstLineLength = 5000, kLineLength = 254;
// A read in steps looks at the clock after so many lines.
constexpr size_t kLinesBetweenClocks = 2048;

// The file's lines: the first up to 5000 characters, every other up to 254; the rest of a
// longer line goes on as a line of its own. Lines end in CR LF, LF or CR.
std::vector<std::string> file_lines(const std::string& text) {
  // The result's emptiness tells whether the first line is still to come, so nothing may be put
  // into it before the loop.
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string_view raw(text.data() + at, end - at);
    // The body runs at least once, so a blank line yields an empty entry and keeps its place in
    // the count. A later line of 600 characters yields entries of 254, 254 and 92.
    do {
      const size_t limit = out.empty() ? kFirstLineLength : kLineLength;
      out.emplace_back(raw.substr(0, limit));
      raw.remove_prefix(std::min(limit, raw.size()));
    } while (!raw.empty());
    // Steps over one line end: two characters for CR LF, otherwise one. At the end of the text
    // without a line end this goes one past the size, which ends the loop.
    at = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
  }
  return out;
}

// A body line as the sections examine it: blanks off both ends, then every tab removed.
std::string body_of(const std::string& raw) {
  // Tabs inside the line go too, so a tag or attribute name is found even when tabs stand within
  // the line. A tab inside a value is lost with them.
  std::string out;
  for (char c : text::trim(raw))
    if (c != '\t') out += c;
  return out;
}

// Blanks are removed before the search, so the spacing inside the declaration does not matter, and
// text in front of it on the line does no harm. The quotes must be double and the version 1.0.
bool has_declaration(const std::string& first) {
  std::string packed;
  for (char c : first)
    if (c != ' ' && c != '\t') packed += c;
  return packed.find("<?xmlversion=\"1.0\"") != std::string::npos;
}

// One line of a section and the tests its rules make of it.
struct Line {
  // Refers to the caller's string, which must live as long as the Line does; the reader builds one
  // for the length of a single take_line call.
  const std::string& s;
  bool has(std::string_view t) const { return s.find(t) != std::string::npos; }
  // The k-th attribute (from 1): after the k-th `="`, up to the (2k)-th double quote.
  std::string attr(int k, size_t max) const {
    // Attributes are found by position, not by name, so the order in a start line is part of the
    // format. In <Order Order_Number="A1" Order_Action="C"> attribute 2 begins after the second ="
    // and ends at the fourth quote, giving C. An attribute added in front of a known one shifts
    // every later number.
    size_t from = 0;
    for (int i = 0; i < k; ++i) {
      const size_t at = s.find("=\"", from);
      if (at == std::string::npos) return {};
      from = at + 2;
    }
    const size_t begin = from;
    size_t quote = std::string::npos;
    from = 0;
    for (int i = 0; i < 2 * k; ++i) {
      quote = s.find('"', from);
      if (quote == std::string::npos) return {};
      from = quote + 1;
    }
    // For an empty value the closing quote stands right at the start position, so the comparison
    // gives an empty text. Longer values are cut to max characters before the caller converts or
    // compares them.
    return quote <= begin ? std::string() : s.substr(begin, std::min(quote - begin, max));
  }
  // Tells a record that opens and closes on one line. The start rule takes such a line, so the end
  // rule does not see it and the start action has to finish the record itself.
  bool closes(const std::string& element) const { return has("</" + element + ">"); }
};

// ---- values ----

// The leading number of a text ("1,5" is 1); 0 without one.
double number(const std::string& t) {
  // Only blanks, one sign, digits and one point are collected, so an exponent is not read: "1e3"
  // is 1, and "1.2.3" is 1.2.
  size_t i = 0;
  std::string n;
  while (i < t.size() && t[i] == ' ') ++i;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) n += t[i++];
  bool point = false;
  for (; i < t.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(t[i]))) n += t[i];
    else if (t[i] == '.' && !point) n += t[i], point = true;
    else break;
  }
  // With nothing collected, or only a sign, strtod finds no number and gives 0.
  return std::strtod(n.c_str(), nullptr);
}
// A code of `width` characters, one of `codes`, else the default (the first of them).
std::string code(const std::string& t, size_t width, const std::vector<std::string>& codes) {
  // The text is cut before it is compared. With width 1 and codes A, C, D the text "Change" gives
  // C, while "Z" or an empty text gives A, so the order of a caller's list decides what a bad
  // value turns into.
  const std::string c = t.substr(0, width);
  for (const std::string& k : codes)
    if (c == k) return c;
  return codes.front();
}
// Everything but exactly "M" counts as the stored units, an absent units element included.
bool metric(const std::string& units) { return units == "M"; }
// Attribute flags look at the first character only, while value_flag below wants the whole text to
// be T: "True" is set as an attribute and not set as an element.
bool attr_flag(const std::string& t) { return !t.empty() && t[0] == 'T'; }
bool value_flag(const std::string& t) { return t == "T"; }
Date ymd(const std::string& t) {
  // Reads the year, month and day from fixed places, as in YYYY-MM-DD, whatever the separators
  // are. A shorter text gives a default Date.
  if (t.size() < 10) return {};
  return Date::fromYmd(std::atoi(t.substr(0, 4).c_str()), std::atoi(t.substr(5, 2).c_str()), std::atoi(t.substr(8, 2).c_str()));
}

// Metric values in the stored units.
constexpr double kPoundsPerKilogram = 2.2046;  // also what a metric cost is multiplied by, as the plants send it
constexpr double kKgPerMetrePerLbPerFoot = 1.488164;
// Metric lengths are rounded to a tenth of a millimetre before they are divided: 25.43 mm becomes
// 25.4 and then exactly 1 inch. The converters from inches to pounds share one signature, so that
// num can take any of them as a pointer.
double round1(double v) { return std::round(v * 10) / 10; }
double inches(double v, bool m) { return m ? round1(v) / 25.4 : v; }
// Metric lengths come in metres here, not millimetres: 3.04804 m is 3048.04 mm, rounded to 3048.0,
// and divided by 304.8 gives 10 feet.
double feet(double v, bool m) { return m ? round1(v * 1000) / 304.8 : v; }
double lb_per_ft(double v, bool m) { return m ? v / kKgPerMetrePerLbPerFoot : v; }
double per_pound(double v, bool m) { return m ? v * kPoundsPerKilogram : v; }
double pounds(double v, bool m) { return m ? v * kPoundsPerKilogram : v; }

// The coil rows hold their numbers as text of a fixed width. A number too wide is shown as stars
// instead of being cut to a wrong value: 100000 with 2 decimals needs 9 characters, so at width 8
// it becomes eight stars. The buffer may cut a huge number, but what is left is still wider than
// the widths used here.
std::string fixed(double v, int decimals, size_t width) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  const std::string s = buf;
  return s.size() > width ? std::string(width, '*') : s;
}

Value T(const std::string& s) { return Value::text(s); }
Value N(double d) { return Value::number(d); }
Value L(bool b) { return Value::logical(b); }

// ---- the sections ----

enum Section { kOrders, kMaterials, kProducts, kCustomers, kPunching, kCoils, kSections };
// Indexed by Section, so both lists must keep the same order. kSections is the number of sections
// and also serves the reader as the mark for being between sections. The search for these tags is
// case-sensitive.
const char* const kSectionTags[kSections] = {"CTL_ORDERS", "CTL_MATERIALS", "CTL_PRODUCTS", "CUSTOMERS", "CTL_PUNCHING", "COILS"};

// A section's tests, in order; the first that matches decides.
struct Rule {
  // Start matches an opening tag with its attributes, Value an element that opens and closes on
  // one line, End a closing tag. Group matches the tags of a mere container and does nothing but
  // end the search. The rules are built by brace initialisation, so the order of the members up to
  // unrecognised must stay.
  enum Kind { Start, Value, End, Group } kind;
  std::string name;
  std::vector<std::string> attrs = {};
  std::function<void(const Line&)> act = {};                // Start, End
  std::function<void(const std::string&)> set = {};         // Value
  std::function<void()> unrecognised = {};                  // Start: a start line it cannot take
  // The texts the tests look for, made once.
  std::string open, close, head;
  // The other attributes' texts; unlike the first, which must follow the element name directly,
  // they may stand anywhere in the line.
  std::vector<std::string> more;
  // Must run once, after name and attrs have their final values and before the first line is
  // matched; a second run would append to more again. For Item the head is <Item Item_ID=" and
  // more holds the texts of the three other attributes.
  void prepare() {
    open = "<" + name + ">";
    close = "</" + name + ">";
    head = "<" + name + " " + (attrs.empty() ? std::string() : attrs.front() + "=\"");
    for (size_t i = 1; i < attrs.size(); ++i) more.push_back(attrs[i] + "=\"");
  }
};

// Why a start line of a record was not recognised: the attributes it lacks, or their order.
std::string start_fault(const Rule& r, const Line& l) {
  // Checks the names alone, so a line holding all of them in the wrong order is told apart from
  // one that lacks some. This text ends up in the message about the record.
  std::string missing;
  for (const std::string& a : r.attrs)
    if (!l.has(a + "=\"")) missing += (missing.empty() ? "" : ", ") + a;
  std::string all;
  for (const std::string& a : r.attrs) all += (all.empty() ? "" : ", ") + a;
  return missing.empty() ? "its attributes are not " + all + " in this order" : "it lacks " + missing;
}

// `unread` gets the rule and the line of each start line of a record that is not recognised.
bool take_line(const std::vector<Rule>& rules, const Line& l,
               const std::function<void(const Rule&, const Line&)>& unread) {
  // A line is used for one rule at most. If several elements stand on one line, the rule listed
  // first wins and the others are passed over, so the order in which the build methods add rules
  // matters.
  for (const Rule& r : rules) {
    switch (r.kind) {
      case Rule::Start:
        if (l.has(r.head) && std::all_of(r.more.begin(), r.more.end(), [&](const std::string& m) { return l.has(m); })) {
          r.act(l);
          return true;
        }
        // The first name.size() + 2 characters of the head are the opening bracket, the name and
        // the blank, so "<Bundle " does not match "<Bundle_Code>". The record is recognised by its
        // name but not by its attributes: its handler blocks the writing and the line is reported.
        // Rules without such a handler let the search go on.
        if (r.unrecognised && l.has(std::string_view(r.head).substr(0, r.name.size() + 2))) {
          r.unrecognised();
          unread(r, l);
          return true;
        }
        break;
      case Rule::Value:
        if (l.has(r.open) && l.has(r.close)) {
          // In <City>Rome</City> the first > is at 5 and the first </ at 10, so the 4 characters
          // from 6 on are taken. An element without content gives an empty text, which still
          // reaches the setter and so can blank a value or set a mark.
          const size_t open = l.s.find('>'), close = l.s.find("</");
          r.set(close > open ? l.s.substr(open + 1, close - open - 1) : std::string());
          return true;
        }
        break;
      case Rule::End:
        if (l.has(r.close)) {
          if (r.act) r.act(l);
          return true;
        }
        break;
      case Rule::Group:
        if (l.has(r.open) || l.has(r.close)) return true;
        break;
    }
  }
  return false;
}

// Holds the state of one file's read. The rules keep references to the member structs and to the
// reader itself, so a Reader must not be copied or moved; resetting a struct by assigning a fresh
// one keeps those references good.
class Reader {
 public:
  explicit Reader(XmlRows& rows) : rows_(rows) {
    build_orders();
    build_materials();
    build_products();
    build_customers();
    build_punching();
    build_coils();
    for (std::vector<Rule>& section : rules_)
      for (Rule& r : section) r.prepare();
    // Made once here, since every line is searched for these tags.
    for (int s = 0; s < kSections; ++s) {
      opens_[s] = std::string("<") + kSectionTags[s] + ">";
      closes_[s] = std::string("</") + kSectionTags[s] + ">";
    }
  }

  // Takes the lines from `at` on until the deadline (looked at every so many lines); true
  // once the last is taken. A section goes on from one call to the next.
  bool read(const std::vector<std::string>& lines, size_t& at, std::chrono::steady_clock::time_point deadline) {
    // n counts the lines of this call and at those of the file. A return at the clock check leaves
    // at on a line not yet handled, so the next call begins with it. The first check comes at n =
    // 2048, so even a call whose deadline is past takes 2047 lines further.
    for (size_t n = 1; at < lines.size(); ++at, ++n) {
      if (n % kLinesBetweenClocks == 0 && std::chrono::steady_clock::now() >= deadline) return false;
      const std::string l = body_of(lines[at]);
      if (l.empty()) continue;
      // Between sections only an opening tag counts. The rest of the line that opens a section is
      // not examined, so the section's first element has to begin on a later line.
      if (section_ == kSections) {
        int s = 0;
        while (s < kSections && l.find(opens_[s]) == std::string::npos) ++s;
        // An empty section (both tags on its line) takes nothing.
        if (s < kSections && l.find(closes_[s]) == std::string::npos) section_ = s;
        continue;
      }
      // The return value is not needed: a line that no rule knows is passed over. Only start lines
      // of records with an unrecognised handler are reported.
      take_line(rules_[section_], Line{l}, [&](const Rule& r, const Line& line) {
        std::string shown = text::trim(line.s);
        if (shown.size() > kShownLine) shown = shown.substr(0, kShownLine) + "...";
        unread_.push_back("line " + std::to_string(at + 1) + ", the " + r.name + " element " + shown + ": " +
                          start_fault(r, line) + ", so nothing of that " + r.name + " is imported");
      });
      // Looked at after the rules, so a line that closes both the last record and the section
      // still ends that record first.
      if (l.find(closes_[section_]) != std::string::npos) section_ = kSections;
    }
    return true;
  }

  // The records whose start line was not recognised, each named with its line and its fault.
  const std::vector<std::string>& unread() const { return unread_; }

 private:
  static constexpr size_t kShownLine = 120;

  // Value setters.
  std::function<void(const std::string&)> text(std::string& v, bool* mark = nullptr) {
    // The mark is set whenever the element is present, even with an empty text. Marks decide at
    // the end of a bundle, order or coil whether the gathered values are worth a row.
    return [&v, mark](const std::string& s) {
      v = s;
      if (mark) *mark = true;
    };
  }
  // units is read when the value's line comes, not when the rule is built, so the units element
  // has to stand before the measures in the file. Without a converter the number is stored as it
  // is; a null units pointer counts as not metric.
  std::function<void(const std::string&)> num(double& v, double (*convert)(double, bool), const bool* units, bool* mark) {
    return [&v, convert, units, mark](const std::string& s) {
      v = convert ? convert(number(s), units && *units) : number(s);
      if (mark) *mark = true;
    };
  }
  static Rule value(std::string name, std::function<void(const std::string&)> set) {
    return Rule{Rule::Value, std::move(name), {}, {}, std::move(set)};
  }
  static Rule group(std::string name) { return Rule{Rule::Group, std::move(name)}; }
  static Rule end(std::string name, std::function<void(const Line&)> act = {}) {
    return Rule{Rule::End, std::move(name), {}, std::move(act)};
  }

  // ---- the values the reader keeps for the run ----

  struct Customer {
    std::string code, name, address1, address2, city, state, zip, country, phone, email, instructions, action;
  };
  struct Material {
    bool metric = false, mark = false;
    double gauge = 0, thickness = 0, width = 0, cover = 0, lb_ft = 0, cost_lb = 0, normlngth = 0, reorder = 0;
    std::string color, type, descript;
  };
  struct Profile {
    bool metric = false, mark = false, holecount = false, calclength = false, preferred = false;
    double machine = 0, finwidth = 0, legheight = 0, holespace = 0;
    std::string group, desc, bay, dock, action, pcode;
  };
  struct Marking {
    std::string users[5], tag_format, part_format, tag_command, part_command;
  };
  struct Part {
    bool metric = false;
    std::string number, option, group;
    double length = 0;
  };
  struct Punch {
    std::string type, name, xref, yref;
    double x = 0, y = 0, size = 0, width = 0;
  };
  struct Order {
    std::string number, action, work_order, bay, dock, truck;
    bool metric = false, hold = false, mark = false;
    Date required, schedule;
    Marking marking;
  };
  struct Bundle {
    std::string material, pcode, code;
    double number = 0;
    bool mark = false;
    Marking marking;
  };
  struct Item {
    std::string id, action, message;
    double qty = 0, length = 0, holes = 0, offset = 0;
    Marking marking;
  };
  struct Coil {
    bool metric = false;
    std::string action, number, material, status, desc, heat, vendcode, vendor, po, cost;
    std::string datein, dateout;
    double start = 0, weight = 0, used = 0, nex = 0, ex = 0, other = 0;
  };

  void marking_rules(std::vector<Rule>& r, Marking& m, const std::string& users, const std::string& suffix, bool* mark,
                     bool part_command_marks) {
    // The opening and closing tags of the containers take no values. The five user texts and the
    // four format and command texts go into the Marking given, each marking the owner if mark is
    // not null.
    r.push_back(group(users + "_User_Data"));
    for (int k = 0; k < 5; ++k) r.push_back(value(users + "_User" + std::to_string(k + 1), text(m.users[k], mark)));
    r.push_back(group(users + "_User_Data"));
    r.push_back(group(users + "_Based_Marking"));
    r.push_back(value("Tag_Format_Name_" + suffix, text(m.tag_format, mark)));
    r.push_back(value("Part_Format_Name_" + suffix, text(m.part_format, mark)));
    r.push_back(value("Tag_Print_Command_" + suffix, text(m.tag_command, mark)));
    // An order's part print command alone does not make a bundle row; a bundle's does, as the
    // caller passes part_command_marks there.
    r.push_back(value("Part_Print_Command_" + suffix, text(m.part_command, part_command_marks ? mark : nullptr)));
  }
  void material_rules(std::vector<Rule>& r, const std::vector<std::string>& n) {
    // n: units, gauge, thickness, width, color, type, cover, description, lb/ft, cost, length, reorder
    Material& m = m_;
    // The units set no mark, so a record giving only units writes no material in an order or a
    // coil. Three sections share these rules and m_, each with its own spelling of the names, so
    // the list passed must hold all twelve in the order given above.
    r.push_back(value(n[0], [&m](const std::string& s) { m.metric = metric(s); }));
    r.push_back(value(n[1], num(m.gauge, nullptr, nullptr, &m.mark)));
    r.push_back(value(n[2], num(m.thickness, inches, &m.metric, &m.mark)));
    r.push_back(value(n[3], num(m.width, inches, &m.metric, &m.mark)));
    r.push_back(value(n[4], text(m.color, &m.mark)));
    r.push_back(value(n[5], text(m.type, &m.mark)));
    r.push_back(value(n[6], num(m.cover, nullptr, nullptr, &m.mark)));
    r.push_back(value(n[7], text(m.descript, &m.mark)));
    r.push_back(value(n[8], num(m.lb_ft, lb_per_ft, &m.metric, &m.mark)));
    r.push_back(value(n[9], num(m.cost_lb, per_pound, &m.metric, &m.mark)));
    r.push_back(value(n[10], num(m.normlngth, feet, &m.metric, &m.mark)));
    r.push_back(value(n[11], num(m.reorder, feet, &m.metric, &m.mark)));
  }
  void hole_count_rule(std::vector<Rule>& r, const std::vector<std::string>& attrs) {
    Profile& p = p_;
    // The spacing is converted by the profile's units as they stand at this line. The profile is
    // marked even if all three values are blank.
    r.push_back(Rule{Rule::Start, attrs[0], {attrs[1], attrs[2], attrs[3]}, [&p](const Line& l) {
                       p.holecount = attr_flag(l.attr(1, 1));
                       p.holespace = inches(number(l.attr(2, 8)), p.metric);
                       p.calclength = attr_flag(l.attr(3, 1));
                       p.mark = true;
                     }});
    r.push_back(end(attrs[0]));
  }
  // A punch start line: `codes_x` the x references it takes.
  void punch_rule(std::vector<Rule>& r, const std::vector<std::string>& n, std::vector<std::string> codes_x,
                  std::function<void()> write) {
    Punch& pu = pu_;
    Part& pt = pt_;
    // Shared by the one-line and the two-line form of a punch. The lists are captured by value,
    // because the rule outlives the arguments of this call.
    auto take = [&pu, &pt, n, codes_x, write](const Line& l) {
      // Starts from an empty punch, so a shape without a size does not keep the one before it.
      pu = Punch{};
      pu.type = code(l.attr(1, 1), 1, {"S", "M"});
      pu.name = l.attr(2, 20);
      pu.x = inches(number(l.attr(3, 8)), pt.metric);
      pu.xref = code(l.attr(4, 2), 2, codes_x);
      pu.y = inches(number(l.attr(5, 8)), pt.metric);
      pu.yref = code(l.attr(6, 2), 2, {"CP", "CM", "PE", "ME"});
      // The size is optional and belongs to shapes only. It is looked for by name but read by
      // position, as attributes 7 and 8, so the width is taken only together with the size and
      // after it.
      if (pu.type == "S" && l.has(n[6] + "=\"")) {
        pu.size = inches(number(l.attr(7, 7)), pt.metric);
        if (l.has(n[7] + "=\"")) pu.width = inches(number(l.attr(8, 7)), pt.metric);
      }
      // A punch closed on its own line is written here, and one closed on a later line by the end
      // rule below. As a line reaches one rule only, neither form is written twice.
      if (l.closes(n[8])) write();
    };
    r.push_back(Rule{Rule::Start, n[8], {n[0], n[1], n[2], n[3], n[4], n[5]}, [this, take](const Line& l) {
                       punch_ok_ = true;
                       take(l);
                     },
                     {}, [this] { punch_ok_ = false; }});
    r.push_back(end(n[8], [write](const Line&) { write(); }));
  }

  void write_punch(const std::string& pcode, const std::string& group) {
    // A shape needs a size above 0, as the tool is later sought by it; a macro goes by its name
    // and may have size 0. Both need a part number and a name.
    if (!punch_ok_ || pt_.number.empty() || pu_.name.empty() || (pu_.type != "M" && pu_.size <= 0)) return;
    XmlRow r;
    const auto set = [&](const char* f, Value v) { rows_.set(XmlTable::Part, r, f, std::move(v)); };
    set("part_num", T(pt_.number));
    set("option_", T(pt_.option));
    set("length", N(pt_.length));
    set("pcode", T(pcode));
    set("pcodegrp", T(group));
    set("pnchtype", T(pu_.type));
    set("pnchname", T(pu_.name));
    set("offset", N(pu_.x));
    set("x_refalpha", T(pu_.xref));
    set("y_offset", N(pu_.y));
    set("y_refalpha", T(pu_.yref));
    set("holesize", N(pu_.size));
    set("holewidth", N(pu_.width));
    rows_.append_punch(std::move(r));
  }

  void write_material(const std::string& code, const std::string& action) {
    XmlRow key;
    rows_.set(XmlTable::Matl, key, "material", T(code));
    bool appended = false;
    XmlRow& r = rows_.find_or_append(XmlTable::Matl, key, appended);
    const auto set = [&](const char* f, Value v) { rows_.set(XmlTable::Matl, r, f, std::move(v)); };
    // The action is set only when the row is new. A row found again keeps its first action, while
    // its values are all replaced by the current ones, so an element left out is stored as 0 or
    // blank.
    if (appended) set("action_", T(action));
    set("gauge", N(m_.gauge));
    set("thickness", N(m_.thickness));
    set("width", N(m_.width));
    set("color", T(m_.color));
    set("type", T(m_.type));
    set("cover", N(m_.cover));
    set("descript", T(m_.descript));
    set("lb_ft", N(m_.lb_ft));
    set("cost_lb", N(m_.cost_lb));
    set("normlngth", N(m_.normlngth));
    set("reorder", N(m_.reorder));
    // The values are written, so another end of the same record does not write them again unless a
    // new value has come in.
    m_.mark = false;
  }

  void write_pcode(const std::string& pcode, double machine, const std::string& action, bool master) {
    XmlRow key;
    // The key is the product code together with the machine, so one code on two machines makes two
    // rows.
    rows_.set(XmlTable::Pcode, key, "pcode", T(pcode));
    rows_.set(XmlTable::Pcode, key, "machine", N(machine));
    bool appended = false;
    XmlRow& r = rows_.find_or_append(XmlTable::Pcode, key, appended);
    const auto set = [&](const char* f, Value v) { rows_.set(XmlTable::Pcode, r, f, std::move(v)); };
    if (appended) set("action_", T(action));
    set("desc_", T(p_.desc));
    set("finwidth", N(p_.finwidth));
    set("legheight", N(p_.legheight));
    set("holecount", L(p_.holecount));
    set("holespace", N(p_.holespace));
    set("calclength", L(p_.calclength));
    set("pcodegrp", T(p_.group));
    // The bay, the dock and the preferred flag are read only in CTL_PRODUCTS. From an order they
    // are left unset, so that blanks do not stand in for values the order never gave.
    if (master) {
      set("stagebay", T(p_.bay));
      set("loaddock", T(p_.dock));
      set("preferred", L(p_.preferred));
    }
    p_.mark = false;
  }

  void write_customer(bool master) {
    XmlRow key;
    rows_.set(XmlTable::Cust, key, "custcode", T(c_.code));
    bool appended = false;
    XmlRow& r = rows_.find_or_append(XmlTable::Cust, key, appended);
    const auto set = [&](const char* f, Value v) { rows_.set(XmlTable::Cust, r, f, std::move(v)); };
    // A customer that comes with an order carries action C; only the CUSTOMERS section brings an
    // action of its own.
    if (appended) set("action_", T(master ? c_.action : "C"));
    set("name", T(c_.name));
    set("address1", T(c_.address1));
    set("address2", T(c_.address2));
    set("city", T(c_.city));
    set("state", T(c_.state));
    set("zip", T(c_.zip));
    set("country", T(c_.country));
    set("delphone", T(c_.phone));
    set("emailaddr", T(c_.email));
    // Instructions inside an order belong to that order and go into custinstr of its bundle row,
    // so only the customer section sets them on the customer.
    if (master) set("shipinstru", T(c_.instructions));
  }

  static double machine_of(const std::string& group, const std::string& id, int low, int high, int otherwise) {
    // The machine number is the group times 100 plus the id. Group 1 with id 5 gives 105. An id
    // outside low to high, or not whole, is replaced by otherwise: id 45 in group 1 gives 100 from
    // an order (0 to 30, else 0) and 190 from CTL_PRODUCTS (1 to 30, else 90).
    const double n = number(id);
    const int digits = n >= low && n <= high && n == std::floor(n) ? static_cast<int>(n) : otherwise;
    return number(group) * 100 + digits;
  }

  // ---- CTL_ORDERS ----

  void build_orders() {
    std::vector<Rule>& r = rules_[kOrders];
    Order& o = o_;
    Customer& c = c_;
    // Every record level has its own ok flag. A start line that is not recognised clears it, and
    // the end actions check it, because the structs then still hold the values of the record
    // before.
    r.push_back(Rule{Rule::Start, "Order", {"Order_Number", "Order_Action"}, [this](const Line& l) { order_start(l); }, {},
                     [this] { order_ok_ = false; }});
    r.push_back(value("Order_Units", [&o](const std::string& s) { o.metric = metric(s); }));
    r.push_back(value("Work_Order", text(o.work_order, &o.mark)));
    r.push_back(group("Customer"));
    r.push_back(value("Customer_Code", text(c.code)));
    r.push_back(value("Customer_Name", text(c.name, &o.mark)));
    r.push_back(value("Address1", text(c.address1, &o.mark)));
    r.push_back(value("Address2", text(c.address2, &o.mark)));
    r.push_back(value("City", text(c.city, &o.mark)));
    r.push_back(value("State", text(c.state, &o.mark)));
    r.push_back(value("Zip", text(c.zip, &o.mark)));
    r.push_back(value("Country", text(c.country, &o.mark)));
    // The phone and the e-mail go only into the customer row, which order_end writes by code and
    // name, so they set no order mark.
    r.push_back(value("Delivery_Phone", text(c.phone)));
    r.push_back(value("Email", text(c.email)));
    r.push_back(group("Customer"));
    r.push_back(group("Routing"));
    r.push_back(value("Staging_Bay", text(o.bay, &o.mark)));
    r.push_back(value("Loading_Dock", text(o.dock, &o.mark)));
    r.push_back(value("Truck_Number", text(o.truck, &o.mark)));
    r.push_back(value("Instructions", text(c.instructions)));
    r.push_back(group("Routing"));
    r.push_back(group("Scheduling"));
    r.push_back(value("Required_Date", [&o](const std::string& s) { o.required = ymd(s), o.mark = true; }));
    // The schedule date is stored with each item, not in the bundle row, and therefore needs no
    // mark.
    r.push_back(value("Schedule_Date", [&o](const std::string& s) { o.schedule = ymd(s); }));
    r.push_back(value("Hold_Status", [&o](const std::string& s) { o.hold = value_flag(s), o.mark = true; }));
    r.push_back(group("Scheduling"));
    marking_rules(r, o.marking, "Order", "O", &o.mark, false);
    r.push_back(group("Order_Based_Marking"));
    r.push_back(group("Bundles"));
    Bundle& b = b_;
    r.push_back(Rule{Rule::Start, "Bundle", {"Material_Code", "Product_Code", "Bundle_Number"}, [this](const Line& l) { bundle_start(l); },
                     {}, [this] { bundle_ok_ = false; }});
    r.push_back(value("Bundle_Code", text(b.code)));
    r.push_back(group("Material"));
    material_rules(r, {"Material_Units", "Gauge", "Thickness", "Coil_Width", "Color", "Type", "Cover", "Matl_Description",
                       "Lbs_per_Ft", "Cost_per_Lb", "Normal_Length", "Reorder"});
    r.push_back(group("Material"));
    Profile& p = p_;
    r.push_back(Rule{Rule::Start, "Product_Profile", {"COMM_Group", "Machine_ID"}, [&p](const Line& l) {
                       // Orders allow id 0 and fall back to it. In group 0 that makes machine 0,
                       // and bundle_end then writes no product code row.
                       p.machine = machine_of(code(l.attr(1, 1), 1, {"0", "1", "2"}), l.attr(2, 2), 0, 30, 0);
                       p.mark = true;
                     }});
    // Marks the order and not the profile, because the group is also stored in the order's bundle
    // row; that row is written only when the order is marked.
    r.push_back(value("Product_Group", text(p.group, &o.mark)));
    r.push_back(value("Description", text(p.desc, &p.mark)));
    r.push_back(value("Profile_Units", [&p](const std::string& s) { p.metric = metric(s); }));
    r.push_back(value("Finished_Width", num(p.finwidth, inches, &p.metric, &p.mark)));
    r.push_back(value("Leg_Height", num(p.legheight, inches, &p.metric, &p.mark)));
    hole_count_rule(r, {"Hole_Count", "Mode", "Hole_Spacing", "Calculate_Length"});
    r.push_back(end("Product_Profile"));
    marking_rules(r, b.marking, "Bundle", "B", &b.mark, true);
    r.push_back(group("Bundle_Based_Marking"));
    r.push_back(group("Items"));
    Item& it = i_;
    r.push_back(Rule{Rule::Start, "Item", {"Item_ID", "Item_Action", "Quantity", "Length"}, [this](const Line& l) { item_start(l); },
                     {}, [this] { item_ok_ = false; }});
    r.push_back(value("Nbr_Holes", num(it.holes, nullptr, nullptr, nullptr)));
    // Item measures follow the order's units, while the part length and the punches below follow
    // the part's own.
    r.push_back(value("Hole_Offset", num(it.offset, inches, &o.metric, nullptr)));
    r.push_back(value("Message", text(it.message)));
    marking_rules(r, it.marking, "Item", "I", nullptr, false);
    r.push_back(group("Item_Based_Marking"));
    Part& pt = pt_;
    r.push_back(Rule{Rule::Start, "Punching", {"Part_Number", "Part_Option"}, [&pt](const Line& l) {
                       pt.number = l.attr(1, 30);
                       pt.option = code(l.attr(2, 1), 1, {"R", "L", "A", "M"});
                     }});
    r.push_back(value("Part_Units", [&pt](const std::string& s) { pt.metric = metric(s); }));
    r.push_back(value("Part_Length", num(pt.length, inches, &pt.metric, nullptr)));
    r.push_back(group("Punches"));
    punch_rule(r, {"Shape_or_Macro", "Shape_Macro_Name", "X_Coordinate", "X_Reference", "Y_Coordinate", "Y_Reference",
                   "Diameter_Length", "Width", "Punch"},
               {"LE", "TE", "LC", "TC", "ES", "SL", "KA"}, [this] {
                 // All three levels above the punch must be recognised, since the punch takes its
                 // product code from the bundle and its part from the item. The product code and
                 // group have to be read before the first punch ends.
                 if (order_ok_ && bundle_ok_ && item_ok_) write_punch(b_.pcode, p_.group);
               });
    r.push_back(group("Punches"));
    r.push_back(end("Punching"));
    r.push_back(end("Item", [this](const Line&) { item_end(); }));
    r.push_back(group("Items"));
    r.push_back(end("Bundle", [this](const Line&) { bundle_end(); }));
    r.push_back(group("Bundles"));
    r.push_back(end("Order", [this](const Line&) { order_end(); }));
  }

  // Resets go down the levels, so a new bundle cannot inherit an item or part from the one before.
  // The punch is not in the list, as its own start line resets it.
  void reset_bundle_level() {
    b_ = Bundle{};
    m_ = Material{};
    p_ = Profile{};
    reset_item_level();
  }
  void reset_item_level() {
    i_ = Item{};
    pt_ = Part{};
  }

  void order_start(const Line& l) {
    // A recognised order clears the blocks of the levels below too; a recognised bundle or item
    // cannot lift the block of an order above it.
    order_ok_ = bundle_ok_ = item_ok_ = true;
    o_ = Order{};
    c_ = Customer{};
    reset_bundle_level();
    o_.number = l.attr(1, 20);
    o_.action = code(l.attr(2, 1), 1, {"A", "C", "D", "Q", "R", "X"});
    // Each order gathers its rows in empty temporary tables, and order_end merges them. These are
    // the six tables State::check makes for CTL_ORDERS; a table added to one list belongs in the
    // other as well.
    for (XmlTable t : {XmlTable::Part, XmlTable::Pcode, XmlTable::Matl, XmlTable::Cust, XmlTable::Bnd, XmlTable::Ord}) rows_.empty(t);
  }
  void bundle_start(const Line& l) {
    bundle_ok_ = item_ok_ = true;
    reset_bundle_level();
    b_.material = l.attr(1, 20);
    b_.pcode = l.attr(2, 20);
    b_.number = number(l.attr(3, 3));
  }
  void item_start(const Line& l) {
    item_ok_ = true;
    reset_item_level();
    i_.id = l.attr(1, 22);
    i_.action = code(l.attr(2, 1), 1, {"A", "C", "D"});
    i_.qty = number(l.attr(3, 4));
    i_.length = inches(number(l.attr(4, 8)), o_.metric);
    // An item without inner elements may close on its own line. The end rule does not see that
    // line, so the item is finished here.
    if (l.closes("Item")) item_end();
  }

  void item_end() {
    if (!order_ok_ || !bundle_ok_ || !item_ok_) return;
    // The order number, material, product code and item id are all required. Beyond that an item
    // needs something to say: a quantity with a length, a message, or holes with an offset.
    // Quantity 5 with length 0 and neither of the others writes no row.
    if (o_.number.empty() || b_.material.empty() || b_.pcode.empty() || i_.id.empty()) return;
    if (i_.qty * i_.length == 0 && i_.message.empty() && i_.holes * i_.offset == 0) return;
    XmlRow r;
    const auto set = [&](const char* f, Value v) { rows_.set(XmlTable::Ord, r, f, std::move(v)); };
    set("order_", T(o_.number));
    set("material", T(b_.material));
    set("pcode", T(b_.pcode));
    set("bundle", N(b_.number));
    set("qty", N(i_.qty));
    set("length", N(i_.length));
    set("message", T(i_.message));
    set("part_num", T(pt_.number));
    set("option_", T(pt_.option));
    set("bndl_msg", T(i_.marking.tag_command));
    set("prin_msg", T(i_.marking.part_command));
    set("item_id", T(i_.id));
    set("action_", T(o_.action == "Q" || o_.action == "R" || o_.action == "X" ? o_.action : i_.action));
    set("schedule", Value::date(o_.schedule));
    set("machine", N(p_.machine));
    // The temporary name lives until the end of the call, so the pointer passed is good for as
    // long as set runs. The fields are user1 to user5.
    for (int k = 0; k < 5; ++k) set(("user" + std::to_string(k + 1)).c_str(), T(i_.marking.users[k]));
    set("offset", N(i_.offset));
    set("holecount", N(i_.holes));
    set("partlabel", T(i_.marking.part_format));
    set("bndlelabel", T(i_.marking.tag_format));
    set("bndlecde", T(b_.code));
    // Unlike bundles, items are appended without a search for an earlier row, so two items with
    // the same id make two rows.
    rows_.append(XmlTable::Ord, std::move(r));
  }

  // Finds or makes the row for this order, material, product code and bundle number. Number 0
  // stands for the values of the order as a whole, kept once for each material and product code.
  XmlRow& bundle_row(double number) {
    XmlRow key;
    rows_.set(XmlTable::Bnd, key, "order_", T(o_.number));
    rows_.set(XmlTable::Bnd, key, "material", T(b_.material));
    rows_.set(XmlTable::Bnd, key, "pcode", T(b_.pcode));
    rows_.set(XmlTable::Bnd, key, "bundle", N(number));
    bool appended = false;
    return rows_.find_or_append(XmlTable::Bnd, key, appended);
  }
  void marking_into(XmlRow& r, const Marking& m) {
    const auto set = [&](const char* f, Value v) { rows_.set(XmlTable::Bnd, r, f, std::move(v)); };
    for (int k = 0; k < 5; ++k) set(("user" + std::to_string(k + 1)).c_str(), T(m.users[k]));
    set("bndl_msg", T(m.tag_command));
    set("prin_msg", T(m.part_command));
    set("partlabel", T(m.part_format));
    set("bndlelabel", T(m.tag_format));
  }

  void bundle_end() {
    // item_ok_ is not asked for: an unrecognised item blocks only itself, and the bundle's own
    // values still count.
    if (!order_ok_ || !bundle_ok_) return;
    const bool keyed = !o_.number.empty() && !b_.material.empty() && !b_.pcode.empty();
    // The order's mark is not cleared afterwards, so each bundle of a marked order fills a row 0
    // under its own material and product code.
    if (keyed && o_.mark) {
      XmlRow& r = bundle_row(0);
      marking_into(r, o_.marking);
      const auto set = [&](const char* f, Value v) { rows_.set(XmlTable::Bnd, r, f, std::move(v)); };
      set("custname", T(c_.name));
      set("custaddr1", T(c_.address1));
      set("custaddr2", T(c_.address2));
      set("custcity", T(c_.city));
      set("custstate", T(c_.state));
      set("custzip", T(c_.zip));
      set("custcntry", T(c_.country));
      set("custinstr", T(c_.instructions));
      set("stagebay", T(o_.bay));
      set("loaddock", T(o_.dock));
      set("workorder", T(o_.work_order));
      set("trucknbr", T(o_.truck));
      set("req_date", Value::date(o_.required));
      set("pcodegrp", T(p_.group));
      set("hold", L(o_.hold));
    }
    // A bundle numbered 0 is left out, since its marking would overwrite that of the order in row
    // 0.
    if (keyed && b_.number != 0 && b_.mark) {
      marking_into(bundle_row(b_.number), b_.marking);
      b_.mark = false;
    }
    // The material and profile given inside a bundle are written as changes, and only if some
    // value came with them. A bundle that merely names its codes leaves the master data alone.
    if (!b_.material.empty() && m_.mark) write_material(b_.material, "C");
    if (!b_.pcode.empty() && p_.machine > 0 && p_.mark) write_pcode(b_.pcode, p_.machine, "C", false);
  }

  void order_end() {
    if (!order_ok_) return;
    // A customer code without a name is only a reference, so no customer row is written for it.
    if (!c_.code.empty() && !c_.name.empty()) write_customer(false);
    // Merging comes last, after the customer row is in the temporary tables. An order whose start
    // was not recognised returns above and merges nothing.
    rows_.merge();
  }

  // ---- the master-data sections ----

  void build_materials() {
    std::vector<Rule>& r = rules_[kMaterials];
    r.push_back(Rule{Rule::Start, "MATERIAL", {"MATERIAL_ACTION", "MATERIAL_CODE"}, [this](const Line& l) {
                       material_ok_ = true;
                       m_ = Material{};
                       material_action_ = code(l.attr(1, 1), 1, {"A", "C", "D"});
                       material_code_ = l.attr(2, 20);
                       rows_.empty(XmlTable::Matl);
                     },
                     {}, [this] { material_ok_ = false; }});
    material_rules(r, {"MATERIAL_UNITS", "GAUGE", "THICKNESS", "COIL_WIDTH", "COLOR", "TYPE", "COVER", "MATL_DESCRIPTION",
                       "LBS_PER_FT", "COST_PER_LB", "NORMAL_LENGTH", "REORDER"});
    r.push_back(end("MATERIAL", [this](const Line&) {
      if (!material_ok_) return;
      // The mark is not asked for here, unlike in an order: a record that only names its action
      // and code, such as a deletion, is still written.
      if (!material_code_.empty()) write_material(material_code_, material_action_);
      rows_.merge();
    }));
  }

  void build_products() {
    std::vector<Rule>& r = rules_[kProducts];
    Profile& p = p_;
    r.push_back(Rule{Rule::Start, "PRODUCT_PROFILE", {"PROFILE_ACTION", "PRODUCT_CODE", "COMM_GROUP", "MACHINE_ID"},
                     [this](const Line& l) {
                       product_ok_ = true;
                       p_ = Profile{};
                       p_.action = code(l.attr(1, 1), 1, {"A", "C", "D"});
                       p_.pcode = l.attr(2, 20);
                       // An id outside 1 to 30 becomes 90, so the machine is above 0 even in group
                       // 0 and the product is still written.
                       p_.machine = machine_of(code(l.attr(3, 1), 1, {"0", "1", "2"}), l.attr(4, 2), 1, 30, 90);
                       rows_.empty(XmlTable::Pcode);
                     },
                     {}, [this] { product_ok_ = false; }});
    r.push_back(value("PRODUCT_GROUP", text(p.group)));
    r.push_back(value("PREFERRED_MACHINE", [&p](const std::string& s) { p.preferred = value_flag(s); }));
    r.push_back(value("DESCRIPTION", text(p.desc)));
    r.push_back(value("PROFILE_UNITS", [&p](const std::string& s) { p.metric = metric(s); }));
    r.push_back(value("FINISHED_WIDTH", num(p.finwidth, inches, &p.metric, nullptr)));
    r.push_back(value("LEG_HEIGHT", num(p.legheight, inches, &p.metric, nullptr)));
    hole_count_rule(r, {"HOLE_COUNT", "MODE", "HOLE_SPACING", "CALCULATE_LENGTH"});
    r.push_back(value("STAGING_BAY", text(p.bay)));
    r.push_back(value("LOADING_DOCK", text(p.dock)));
    r.push_back(end("PRODUCT_PROFILE", [this](const Line&) {
      if (!product_ok_) return;
      if (!p_.pcode.empty() && p_.machine > 0) write_pcode(p_.pcode, p_.machine, p_.action, true);
      rows_.merge();
    }));
  }

  void build_customers() {
    std::vector<Rule>& r = rules_[kCustomers];
    Customer& c = c_;
    r.push_back(Rule{Rule::Start, "CUSTOMER", {"CUSTOMER_ACTION", "CUSTOMER_CODE", "CUSTOMER_NAME"}, [this](const Line& l) {
                       customer_ok_ = true;
                       c_ = Customer{};
                       c_.action = code(l.attr(1, 1), 1, {"A", "C", "D"});
                       c_.code = l.attr(2, 11);
                       c_.name = l.attr(3, 30);
                       rows_.empty(XmlTable::Cust);
                     },
                     {}, [this] { customer_ok_ = false; }});
    // Each setter keeps a reference to the field the pointer leads to, not to the pair, so the
    // list may vanish after the loop.
    for (auto [tag, field] : std::vector<std::pair<const char*, std::string*>>{
             {"ADDRESS1", &c.address1}, {"ADDRESS2", &c.address2}, {"CITY", &c.city},    {"STATE", &c.state},
             {"ZIP", &c.zip},           {"COUNTRY", &c.country},   {"DELIVERY_PHONE", &c.phone},
             {"EMAIL", &c.email},       {"INSTRUCTIONS", &c.instructions}})
      r.push_back(value(tag, text(*field)));
    r.push_back(end("CUSTOMER", [this](const Line&) {
      if (!customer_ok_) return;
      if (!c_.code.empty() && !c_.name.empty()) write_customer(true);
      rows_.merge();
    }));
  }

  void build_punching() {
    std::vector<Rule>& r = rules_[kPunching];
    Part& pt = pt_;
    r.push_back(Rule{Rule::Start, "PUNCHING", {"PART_NUMBER", "PRODUCT_GROUP", "PART_OPTION"}, [this](const Line& l) {
                       punching_ok_ = true;
                       pt_ = Part{};
                       pu_ = Punch{};
                       pt_.number = l.attr(1, 30);
                       // Parts in this section belong to a product group and have no product code,
                       // so write_punch gets an empty code from the rule below. KA is not among
                       // the x references here and would turn into LE, the default.
                       pt_.group = l.attr(2, 20);
                       pt_.option = code(l.attr(3, 1), 1, {"R", "L", "A", "M"});
                       rows_.empty(XmlTable::Part);
                     },
                     {}, [this] { punching_ok_ = false; }});
    r.push_back(value("PART_UNITS", [&pt](const std::string& s) { pt.metric = metric(s); }));
    r.push_back(value("PART_LENGTH", num(pt.length, inches, &pt.metric, nullptr)));
    r.push_back(group("PUNCHES"));
    punch_rule(r, {"SHAPE_OR_MACRO", "SHAPE_MACRO_NAME", "X_COORDINATE", "X_REFERENCE", "Y_COORDINATE", "Y_REFERENCE",
                   "DIAMETER_LENGTH", "WIDTH", "PUNCH"},
               {"LE", "TE", "LC", "TC", "ES", "SL"}, [this] {
                 if (punching_ok_) write_punch("", pt_.group);
               });
    r.push_back(end("PUNCHING", [this](const Line&) {
      // The punches were written one by one as they ended; the end of the part only merges them.
      if (punching_ok_) rows_.merge();
    }));
  }

  void build_coils() {
    std::vector<Rule>& r = rules_[kCoils];
    Coil& k = k_;
    r.push_back(Rule{Rule::Start, "COIL", {"coil_action", "coil_number", "material_code", "status"}, [this](const Line& l) {
                       coil_ok_ = true;
                       k_ = Coil{};
                       // The coil's material element fills the same struct as the material
                       // section, so it has to be emptied along with the coil.
                       m_ = Material{};
                       k_.action = code(l.attr(1, 1), 1, {"A", "C", "D"});
                       k_.number = l.attr(2, 11);
                       k_.material = l.attr(3, 30);
                       k_.status = code(l.attr(4, 1), 1, {"I", "C"});
                       // A blank date in the month, day, year layout that date_text produces, kept
                       // if the element does not come.
                       k_.datein = k_.dateout = "  /  /    ";
                       rows_.empty(XmlTable::Matl);
                       rows_.empty(XmlTable::Coil);
                     },
                     {}, [this] { coil_ok_ = false; }});
    r.push_back(value("coil_units", [&k](const std::string& s) { k.metric = metric(s); }));
    r.push_back(value("description", text(k.desc)));
    r.push_back(group("material"));
    material_rules(r, {"material_units", "gauge", "thickness", "coil_width", "color", "type", "cover", "matl_description",
                       "lbs_per_ft", "cost_per_lb", "normal_length", "reorder"});
    r.push_back(value("heat_number", text(k.heat)));
    r.push_back(value("supplier_code", text(k.vendcode)));
    r.push_back(value("supplier_name", text(k.vendor)));
    r.push_back(value("po_number", text(k.po)));
    const auto date_text = [](std::string& into) {
      // Turns YYYY-MM-DD into MM/DD/YYYY by position. A text shorter than 10 characters is stored
      // as it came.
      return [&into](const std::string& s) { into = s.size() >= 10 ? s.substr(5, 2) + "/" + s.substr(8, 2) + "/" + s.substr(0, 4) : s; };
    };
    r.push_back(value("date_in", date_text(k.datein)));
    r.push_back(value("date_out", date_text(k.dateout)));
    r.push_back(value("start_length", num(k.start, feet, &k.metric, nullptr)));
    r.push_back(value("start_weight", num(k.weight, pounds, &k.metric, nullptr)));
    r.push_back(value("used_length", num(k.used, feet, &k.metric, nullptr)));
    r.push_back(value("non_exempt_scrap", num(k.nex, feet, &k.metric, nullptr)));
    r.push_back(value("exempt_scrap", num(k.ex, feet, &k.metric, nullptr)));
    r.push_back(value("other_adjustments", num(k.other, feet, &k.metric, nullptr)));
    r.push_back(end("COIL", [this](const Line&) { coil_end(); }));
  }

  void coil_end() {
    if (!coil_ok_) return;
    if (!k_.number.empty() && !k_.material.empty()) {
      XmlRow r;
      // Every field of a coil row is stored as text, which is why the numbers pass through fixed
      // with the decimals and width of their field.
      const auto set = [&](const char* f, const std::string& v) { rows_.set(XmlTable::Coil, r, f, T(v)); };
      set("action_", k_.action);
      set("invcoil", k_.number);
      set("material", k_.material);
      set("status", k_.status);
      set("desc_", k_.desc);
      set("datein", k_.datein);
      set("dateout", k_.dateout);
      set("l_start", fixed(k_.start, 2, 8));
      set("l_used", fixed(k_.used, 2, 8));
      set("vendor", k_.vendor);
      set("type", m_.type);
      set("cost_lb", fixed(m_.cost_lb, 3, 12));
      set("nex_scrap", fixed(k_.nex, 3, 9));
      set("ex_scrap", fixed(k_.ex, 3, 9));
      set("oth_adjst", fixed(k_.other, 3, 9));
      set("weight", fixed(k_.weight, 2, 10));
      set("heatnbr", k_.heat);
      set("vendcode", k_.vendcode);
      set("purchord", k_.po);
      rows_.append(XmlTable::Coil, std::move(r));
    }
    // The coil row above has already taken the type and cost from m_. The material gets a row of
    // its own only if the coil gave some value for it.
    if (!k_.material.empty() && m_.mark) write_material(k_.material, "C");
    rows_.merge();
  }

  // Not owned: the rows belong to the caller and must outlive the reader, across all the calls a
  // stepped read takes.
  XmlRows& rows_;
  std::vector<std::string> unread_;
  std::vector<Rule> rules_[kSections];
  std::string opens_[kSections], closes_[kSections];  // the section tags
  int section_ = kSections;  // the section being read (kSections: between sections)
  Order o_;
  Bundle b_;
  Item i_;
  Customer c_;
  Material m_;
  Profile p_;
  Part pt_;
  Punch pu_;
  Coil k_;
  std::string material_action_, material_code_;
  // A record whose start line was not recognised writes nothing until the next recognised start of its kind.
  bool order_ok_ = true, bundle_ok_ = true, item_ok_ = true, punch_ok_ = true, material_ok_ = true, product_ok_ = true,
       customer_ok_ = true, punching_ok_ = true, coil_ok_ = true;
};

// Gives either the result code itself or, for callers wanting a yes or no, 1 for a file read and 0
// for any failure.
int result(int code, bool number) { return number ? code : code == kXmlRead ? 1 : 0; }

}  // namespace

// Everything a read keeps between steps. The phase is told by begun, reader and done: not opened,
// being checked, being read, finished.
struct XmlRead::State {
  frame::Program& p;
  std::string file, shown;
  XmlRows& rows;
  std::vector<std::string> lines;
  std::unique_ptr<Reader> reader;  // once the checks are passed
  size_t next = 0;                 // the line the checks or the reader go on with
  int opened[kSections] = {}, closed[kSections] = {};
  bool begun = false, done = false;
  // Starts as the success code and is changed only by fail, so it says something only once step
  // has returned true.
  int code = kXmlRead;

  // Always returns true, meaning finished, so that open and check can end with it directly. An
  // empty message logs nothing and leaves the code as the only sign.
  bool fail(int result, const std::string& message) {
    if (!message.empty()) log_import_error(p, {message}, false);
    code = result;
    return done = true;
  }
  // The file's lines and its version line.
  bool open() {
    // Set before anything can fail, so that the file is loaded only once. The return value says
    // whether the read is over: false means the checks go on, true means the file was refused.
    begun = true;
    std::error_code ec;
    if (!fs::exists(file, ec)) return fail(kXmlNoFile, "");
    std::string text;
    if (!read_file(file, text)) return fail(kXmlCannotOpen, "Unable to open XML import file " + file);
    lines = file_lines(text);
    const std::string first = lines.empty() ? std::string() : lines.front();
    if (has_declaration(first)) return false;
    // A blank first line is reported as an empty file; the caller moves the file aside.
    if (text::trim(first, " \t").empty()) return fail(kXmlEmpty, "");
    return fail(kXmlNoVersion, "Import file " + shown + " is missing XML version info.");
  }
  // The section tags counted until the deadline; true once they are (and the file is
  // refused, or its temporary tables are made).
  bool check(std::chrono::steady_clock::time_point deadline) {
    for (size_t n = 1; next < lines.size(); ++next, ++n) {
      if (n % kLinesBetweenClocks == 0 && std::chrono::steady_clock::now() >= deadline) return false;
      for (int s = 0; s < kSections; ++s) {
        // Counts lines, not tags: a line holding the same tag twice adds 1. The tags must be those
        // the Reader searches for, or it would pass over sections that were accepted here.
        opened[s] += lines[next].find(std::string("<") + kSectionTags[s] + ">") != std::string::npos;
        closed[s] += lines[next].find(std::string("</") + kSectionTags[s] + ">") != std::string::npos;
      }
    }
    // The same index now serves the reader, which begins at the first line again.
    next = 0;
    bool any = false, paired = true;
    for (int s = 0; s < kSections; ++s) {
      any = any || opened[s] > 0;
      // A section may occur several times as long as its opening and closing counts agree: two
      // openings with one closing are refused. A closing tag of a section that never opens is
      // ignored.
      paired = paired && (opened[s] == 0 || opened[s] == closed[s]);
    }
    if (!any) return fail(kXmlNoSections, "Import file " + shown + " has no key descriptors.");
    if (!paired) return fail(kXmlUnpaired, "Import file " + shown + " has incorrect key descriptor pairings.");
    // Makes only the tables the opened sections can write to. Orders need six of them, and coils
    // need the materials too because a coil may bring its material's values.
    const auto created = [&](int s, std::initializer_list<XmlTable> tables) {
      if (opened[s])
        for (XmlTable t : tables) rows.create(t);
    };
    created(kOrders, {XmlTable::Ord, XmlTable::Bnd, XmlTable::Matl, XmlTable::Pcode, XmlTable::Part, XmlTable::Cust});
    created(kMaterials, {XmlTable::Matl});
    created(kProducts, {XmlTable::Pcode});
    created(kCustomers, {XmlTable::Cust});
    created(kPunching, {XmlTable::Part});
    created(kCoils, {XmlTable::Coil, XmlTable::Matl});
    // Created last, because step takes the reader's existence as the sign that the checks are
    // passed.
    reader = std::make_unique<Reader>(rows);
    return true;
  }
};

XmlRead::XmlRead(frame::Program& p, const std::string& file, const std::string& shown, XmlRows& rows)
    : s_(new State{p, file, shown, rows}) {}
// Defined here because State is a complete type only in this place.
XmlRead::~XmlRead() = default;

int XmlRead::code() const { return s_->code; }

std::vector<std::string> XmlRead::unread() const {
  // A file refused by the checks never got a reader, so there is nothing to list.
  return s_->reader ? s_->reader->unread() : std::vector<std::string>{};
}

bool XmlRead::step(std::chrono::steady_clock::time_point deadline) {
  State& s = *s_;
  // A finished read just returns true again, so further calls do no harm. When open accepts the
  // file, the same call goes straight on to the checks.
  if (s.done || (!s.begun && s.open())) return true;
  // A check cut off by the deadline leaves done false, so step asks for another call. A check that
  // refused the file has set done, and step then reports the end. Otherwise reading begins in the
  // same call.
  if (!s.reader && (!s.check(deadline) || s.done)) return s.done;
  if (!s.reader->read(s.lines, s.next, deadline)) return false;
  // Each record has merged its rows by now, so the temporary tables can go. The lines are released
  // as well, while the reader stays because unread takes its list from there.
  s.rows.drop_temporary();
  s.lines = {};
  return s.done = true;
}

int xml2tabl(frame::Program& p, std::string& file, bool keep, bool no_rename, XmlRows& rows, bool number) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return result(kXmlNoFile, number);
  const std::string original = file;
  if (no_rename) {
    // A file that is not renamed has not been taken by this run, so it is never erased, whatever
    // keep says.
    keep = true;
  } else {
    // Replaces the caller's name with the one the file now has. It is empty if the renaming
    // failed; otherwise the caller can find the file under it, also after a failed read.
    file = RenameFile(p, file, 'X');
    if (file.empty()) return result(kXmlCannotOpen, number);
  }
  XmlRead read(p, file, file == original ? file : taken_as(original, file), rows);
  read.step();
  // A file that could not be read stays where it is, under its new name, for the caller to deal
  // with.
  if (read.code() != kXmlRead) return result(read.code(), number);
  if (!keep) {
    // A file without write permission is left in place and the user is told. The rows are already
    // read, so the result is still success.
    if (::access(file.c_str(), W_OK) != 0)
      frame::ask_message(901, {file}, "exclaim", {"Ok"});
    else
      fs::remove(file, ec);
  }
  return result(kXmlRead, number);
}

}  // namespace vy::imports
