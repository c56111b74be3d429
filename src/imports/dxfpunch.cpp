/*
 * Turns the circles and TOOL lines of a part into punch rows, or into bad punches with a log text.
 * Holes and squares take the same path: features are collected and sorted by x, the tool rows of
 * that kind claim them in turn through give, and place writes out what was not ignored. The
 * Feature itself carries the state between these steps, so place must come after the last give.
 * Matching compares in ticks, so rounding noise does not decide it. print_rows stands apart and
 * appends its rows without the range and duplicate tests.
 */
#include "imports/dxfpunch.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/text/text.h"

namespace vy::imports::dxf {

namespace {

double round3(double v) { return std::round(v * 1000) / 1000; }

// Both bounds count as inside, and whole ticks are compared: 0.50004 still meets a maximum of 0.5,
// since both give 5000.
bool within(double v, double lo, double hi) { return ticks(lo) <= ticks(v) && ticks(v) <= ticks(hi); }

std::string number3(double v) {
  char s[40];
  std::snprintf(s, sizeof s, "%.3f", v);
  return s;
}

// What the N(8,3) fields of a part-in row hold.
bool fits(double v) { return v >= -999.999 && v <= 9999.999; }

struct YRef {
  int code;
  double offset;
};

// The written y reference and y offset of a punch at `y`, by the type's code.
YRef y_reference(int code, double y, double centre, double width) {
  // Type code 1 splits at the centre so that the written offset is not negative: with the centre
  // at 5, y 7 gives {1, 2} and y 3 gives {2, 2}.
  switch (code) {
    case 1: return y >= centre ? YRef{1, y - centre} : YRef{2, centre - y};
    case 2: return {3, width - y};
    case 3: return {4, y};
    default: return {0, 0};  // 0, and codes the rule does not know
  }
}

}  // namespace

std::string bad_punch_line(const BadPunch& b) {
  const std::string at = "(" + number3(b.x) + "," + number3(b.y) + ")";
  // A notch code that names an end decides; with any other code the position does, and x below
  // 0.001 counts as the left end.
  const bool left = b.notch == kLeftEnd || (b.notch != kRightEnd && b.x < 0.001);
  const std::string end = left ? "Left Edge" : "Right Edge";
  const std::string edge = b.notch == kTopEdge ? "Top Edge" : "Bottom Edge";
  switch (b.kind) {
    case kDimensions: return b.note.empty() ? "Invalid part dimensions specified" : b.note;
    // A hole gets its y_ref only together with a tool, so 1 here means that a tool matched and the
    // part's width was zero.
    case kRoundHole:
      return (b.y_ref == 1 ? "Invalid Y reference at " : "Invalid circle punch at ") + at + "  diameter " +
             number3(2 * b.radius) + (b.y_ref == 1 ? " no part width specified" : "");
    case kSquare: return b.y_ref == 1 ? "Invalid Y reference at " + at + " no part width specified" : "Invalid Square punch at " + at;
    case kEndNotch: return (ticks(b.y) == 0 ? "Invalid end punch  " : "Invalid end corner punch  ") + end;
    case kVNotch: return "Invalid V notch punch  " + edge + " at (" + number3(b.x) + ")";
    case kUNotch: return "Invalid U notch punch  " + edge + " at (" + number3(b.x) + ")";
    default: return {};
  }
}

// Walks from line to line over shared end points until no free line touches the current point,
// then gives the centre of the box around the first points of the lines walked. Four lines round
// (1,1), (3,1), (3,3), (1,3) give one figure at (2,2).
std::vector<Feature> square_figures(const std::vector<Line>& all) {
  std::vector<const Line*> lines;
  for (const Line& l : all)
    if (l.layer.starts_with("TOOL")) lines.push_back(&l);
  using Point = std::pair<int64_t, int64_t>;
  std::map<Point, std::set<size_t>> at;  // the free lines with an end on the point
  for (size_t i = 0; i < lines.size(); ++i) {
    at[{ticks(lines[i]->x1), ticks(lines[i]->y1)}].insert(i);
    at[{ticks(lines[i]->x2), ticks(lines[i]->y2)}].insert(i);
  }
  std::vector<bool> used(lines.size(), false);
  // A taken line must leave the sets of both its ends, or the walk would find it again and not
  // end.
  auto take = [&](size_t i) {
    used[i] = true;
    at[{ticks(lines[i]->x1), ticks(lines[i]->y1)}].erase(i);
    at[{ticks(lines[i]->x2), ticks(lines[i]->y2)}].erase(i);
  };
  std::vector<Feature> figures;
  for (size_t first = 0; first < lines.size(); ++first) {
    if (used[first]) continue;
    take(first);
    double lo_x = lines[first]->x1, hi_x = lo_x, lo_y = lines[first]->y1, hi_y = lo_y;
    Point target{ticks(lines[first]->x2), ticks(lines[first]->y2)};
    for (auto it = at.find(target); it != at.end() && !it->second.empty(); it = at.find(target)) {
      // Copied out before take erases this element from the set; the lowest index wins where
      // several lines meet.
      const size_t i = *it->second.begin();
      const Line& l = *lines[i];
      take(i);
      const Point start{ticks(l.x1), ticks(l.y1)};
      // Lines may be drawn in either direction, so the walk goes on from whichever end is not the
      // one it arrived at.
      target = start == target ? Point{ticks(l.x2), ticks(l.y2)} : start;
      lo_x = std::min(lo_x, l.x1), hi_x = std::max(hi_x, l.x1), lo_y = std::min(lo_y, l.y1), hi_y = std::max(hi_y, l.y1);
    }
    Feature f;
    f.x = round4((lo_x + hi_x) / 2), f.y = round4((lo_y + hi_y) / 2);
    figures.push_back(f);
  }
  return figures;
}

// The pointers lead into p_.tools and keep its order, which matters because give lets a later
// single-hole row replace the tool of an earlier one.
std::vector<const ToolDef*> Recognition::tools_of(int rectype) const {
  std::vector<const ToolDef*> out;
  for (const ToolDef& t : p_.tools)
    if (t.rectype == rectype) out.push_back(&t);
  return out;
}

// The order fixes the order of the rows, and of two equal punches the one placed first is kept.
void Recognition::features() {
  notches();
  holes();
  squares();
}

void Recognition::assign(Feature& f, const ToolDef& row) const {
  f.has_tool = true;
  f.tool = row.tool;
  f.reference = p_.reference;
  f.y_ref_code = p_.y_ref_code;
}

// Ignoring rows drop their features, single-hole rows give each its tool, and rows for several
// holes give the tool to one hole per hit and ignore the others under it. With holecnt 2 and
// holespace 3, holes at 1, 4 and 10 go so: 1 gets the tool, 4 is ignored, and 10 stays without a
// tool because its window 10 to 13 holds one hole.
void Recognition::give(std::vector<Feature>& fs, const ToolDef& row, const std::vector<size_t>& taken, bool descending) {
  if (row.ignore) {
    for (size_t i : taken) fs[i].ignored = true;
    return;
  }
  if (row.holecnt < 2) {
    for (size_t i : taken) assign(fs[i], row);
    return;
  }
  // One hit punches `holecnt` holes lying within `holespace` along x.
  std::vector<size_t> order = taken;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return descending ? fs[a].x > fs[b].x : fs[a].x < fs[b].x; });
  std::vector<int64_t> xs;
  // Kept ascending even when the features run in descending order, because the binary searches
  // below need it.
  for (size_t i : taken) xs.push_back(ticks(fs[i].x));
  std::sort(xs.begin(), xs.end());
  const int64_t space = ticks(row.holespace);
  auto window = [&](int64_t from) {
    return descending ? std::pair{from - space, from} : std::pair{from, from + space};
  };
  bool open = false;
  int64_t start = 0;
  int count = 0;
  for (size_t i : order) {
    Feature& f = fs[i];
    if (f.has_tool) continue;
    const int64_t x = ticks(f.x);
    if (!open) {
      const auto [lo, hi] = window(x);
      const long n = std::upper_bound(xs.begin(), xs.end(), hi) - std::lower_bound(xs.begin(), xs.end(), lo);
      // The count must match exactly: with a third hole in the window no hit starts here, and the
      // next hole is tried as the start.
      if (n == row.holecnt) {
        assign(f, row);
        open = true, start = x, count = 1;
      }
      continue;
    }
    const auto [lo, hi] = window(start);
    if (lo <= x && x <= hi) {
      f.ignored = true;
      if (++count >= row.holecnt) open = false;
    } else {
      open = false;
    }
  }
}

// Measures from the left end, or from the right end when the reference is 1 and flip is not 3: x
// 20 on a part of length 120 then gives 100.
double Recognition::offset_of(double x) const { return p_.reference == 0 || p_.flip == 3 ? x : p_.length - x; }

PunchRow Recognition::base_row() const {
  PunchRow r;
  r.part_num = p_.part_num.substr(0, 30);
  r.length = round3(p_.length);
  r.option = p_.option;
  r.reference = p_.reference;
  r.permanent = p_.permanent;
  return r;
}

void Recognition::add_row(const Feature& f, double punch_y, int y_ref, double y_offset) {
  PunchRow r = base_row();
  r.tool = f.tool;
  r.reference = f.reference;
  r.offset = round3(offset_of(f.x));
  r.y_ref = y_ref;
  r.y_offset = round3(y_offset);
  // Tested after rounding, on the values that would be written; a row that does not fit its fields
  // becomes a bad punch whose note is logged as it stands.
  if (!fits(r.offset) || !fits(r.y_offset)) {
    bad.push_back({f.x, punch_y, f.radius, kDimensions, 0, 0,
                   "Punch out of range at (" + number3(f.x) + "," + number3(punch_y) + ")"});
    return;
  }
  // Two features that round to the same tool, offset and y reference give one row; the second is
  // dropped without a bad punch.
  if (placed_.insert({r.tool, ticks(r.offset), r.y_ref, ticks(r.y_offset)}).second) rows.push_back(r);
}

void Recognition::place(const std::vector<Feature>& fs, int kind) {
  const bool notch = kind >= kEndNotch && kind <= kUNotch;
  for (const Feature& f : fs) {
    if (f.ignored) continue;
    found.push_back({kind, f});
    // An end notch at y 0 is written with y reference 0 and offset 0, so it does not need the
    // part's width.
    const bool end_notch = kind == kEndNotch && ticks(f.y) == 0;  // corners share the kind
    const double punch_y = notch && f.has_tool ? f.punch_y : f.y;
    const bool off_part = ticks(f.x) < 0 || ticks(f.x) > ticks(p_.length);
    const bool no_width = !end_notch && (f.y_ref_code == 1 || f.y_ref_code == 3) && ticks(p_.width) == 0;
    if (!f.has_tool || off_part || no_width) {
      bad.push_back({f.x, punch_y, f.radius, kind, f.notch, f.y_ref_code, {}});
      continue;
    }
    const YRef y = end_notch ? YRef{0, 0} : y_reference(f.y_ref_code, punch_y, p_.centre, p_.width);
    add_row(f, punch_y, y.code, y.offset);
  }
}

void Recognition::holes() {
  std::vector<Feature> fs;
  for (const Circle& c : p_.circles) {
    Feature f;
    f.x = c.x, f.y = c.y, f.radius = c.radius;
    fs.push_back(f);
  }
  std::stable_sort(fs.begin(), fs.end(), [](const Feature& a, const Feature& b) { return a.x < b.x; });
  for (const ToolDef* row : tools_of(kRoundHole)) {
    std::vector<size_t> taken;
    for (size_t i = 0; i < fs.size(); ++i) {
      const Feature& f = fs[i];
      // The y range of the tool row counts only when the type has no y reference. Holes beyond the
      // part's ends are taken by no row and so end up as bad punches.
      if (within(2 * f.radius, row->min_dia, row->max_dia) && within(f.x, 0, p_.length) &&
          (p_.y_ref_code > 0 || within(f.y, row->min_y, row->max_y)))
        taken.push_back(i);
    }
    give(fs, *row, taken, false);
  }
  place(fs, kRoundHole);
}

void Recognition::squares() {
  std::vector<Feature> fs = square_figures(p_.lines);
  std::stable_sort(fs.begin(), fs.end(), [](const Feature& a, const Feature& b) { return a.x < b.x; });
  for (const ToolDef* row : tools_of(kSquare)) {
    std::vector<size_t> taken;
    for (size_t i = 0; i < fs.size(); ++i)
      if (within(fs[i].y, row->min_y, row->max_y) && within(fs[i].x, 0, p_.length)) taken.push_back(i);
    // With a flip set, groups are built from the highest x downwards, so the hit sits on the last
    // square of a group.
    give(fs, *row, taken, p_.flip != 0);
  }
  place(fs, kSquare);
}

void Recognition::print_rows() {
  const auto print_offset = [&](double x) { return round3(offset_of(x)); };
  const std::vector<const ToolDef*> printers = tools_of(kPrintTool);
  for (const ToolDef* t : printers) {
    PunchRow r = base_row();
    r.tool = t->tool;
    r.offset = print_offset(t->x_offset > 0 ? t->x_offset : p_.print_offset);
    rows.push_back(r);
  }
  // The default print tool stands in only when the type has no print row of its own; it takes the
  // run's permanent flag and an empty option.
  if (printers.empty() && p_.print_tool) {
    PunchRow r = base_row();
    r.tool = 100;
    r.option.clear();
    r.permanent = p_.run_permanent;
    r.offset = print_offset(p_.print_offset);
    rows.push_back(r);
  }
  if (p_.short_part)
    for (const ToolDef* t : tools_of(kEndNotch))
      if (t->notch == 3) {
        PunchRow r = base_row();
        r.tool = t->tool;
        r.reference = 1;
        rows.push_back(r);
        // One short-part row is enough, so the first matching tool ends the search.
        break;
      }
}

}  // namespace vy::imports::dxf
