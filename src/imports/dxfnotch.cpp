// The notches of the outline: end, V, corner and U notches, each kind found, matched and
// placed before the next.
#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "imports/dxfpunch.h"

namespace vy::imports::dxf {

namespace {

// The values index the arrays of Pool, so they have to start at 0 and match the size 3 there.
enum Shape { kVertical, kHorizontal, kSlanted };
using Point = std::pair<int64_t, int64_t>;

// Works on ticks. A line whose ends share one point comes out as vertical, which is why the
// filters below also ask for two different y values.
Shape shape_of(const Line& l) {
  if (ticks(l.x1) == ticks(l.x2)) return kVertical;
  if (ticks(l.y1) == ticks(l.y2)) return kHorizontal;
  return kSlanted;
}

// The candidate lines of one kind, sorted by x1 then y1; searches find the first free line
// in that order. A line is taken (grouped, or examined without partner) once.
class Pool {
 public:
  // The sort comes first because the sets hold indices into lines_: their rising order is then the
  // search order. Each line is entered under both end points, so it is found whichever way it was
  // drawn.
  explicit Pool(std::vector<Line> lines) : lines_(std::move(lines)) {
    std::stable_sort(lines_.begin(), lines_.end(), [](const Line& a, const Line& b) {
      return ticks(a.x1) != ticks(b.x1) ? ticks(a.x1) < ticks(b.x1) : ticks(a.y1) < ticks(b.y1);
    });
    for (size_t i = 0; i < lines_.size(); ++i) {
      const Shape s = shape_of(lines_[i]);
      free_[s].insert(i);
      at_[s][start(i)].insert(i);
      at_[s][end(i)].insert(i);
    }
  }
  // Taking a line removes it from the indexes only, so a reference from here stays valid while the
  // pool lives.
  const Line& operator[](size_t i) const { return lines_[i]; }

  // The first free line of the shape whose x1 is at least `x`.
  std::optional<size_t> first(Shape s, double x) const {
    const auto from = std::lower_bound(lines_.begin(), lines_.end(), ticks(x),
                                       [](const Line& l, int64_t v) { return ticks(l.x1) < v; });
    const auto it = free_[s].lower_bound(static_cast<size_t>(from - lines_.begin()));
    if (it == free_[s].end()) return std::nullopt;
    return *it;
  }
  // The first free line of the shape with its start or end point on (x, y).
  std::optional<size_t> at(Shape s, double x, double y) const {
    const auto it = at_[s].find({ticks(x), ticks(y)});
    if (it == at_[s].end() || it->second.empty()) return std::nullopt;
    return *it->second.begin();
  }
  // The free lines of the shape from the first whose x1 is at least `x`, in order.
  template <class F>
  std::optional<size_t> first_where(Shape s, double x, F&& wanted) const {
    // The answer of wanted steers the walk: 0 accepts the line, a negative value ends the search,
    // a positive one moves on. The search can end early because x1 never falls along the way.
    for (std::optional<size_t> i = first(s, x); i; i = next(s, *i))
      if (auto w = wanted(lines_[*i]); w == 0) return i;
      else if (w < 0) break;
    return std::nullopt;
  }
  // All three entries have to go, or a used line would turn up again by one of its points. Each
  // finder takes the line it starts from before anything else, which is what makes its loop end.
  void take(size_t i) {
    const Shape s = shape_of(lines_[i]);
    free_[s].erase(i);
    at_[s][start(i)].erase(i);
    at_[s][end(i)].erase(i);
  }

 private:
  Point start(size_t i) const { return {ticks(lines_[i].x1), ticks(lines_[i].y1)}; }
  Point end(size_t i) const { return {ticks(lines_[i].x2), ticks(lines_[i].y2)}; }
  std::optional<size_t> next(Shape s, size_t i) const {
    const auto it = free_[s].upper_bound(i);
    if (it == free_[s].end()) return std::nullopt;
    return *it;
  }

  std::vector<Line> lines_;
  std::set<size_t> free_[3];
  std::map<Point, std::set<size_t>> at_[3];
};

std::optional<size_t> earlier(std::optional<size_t> a, std::optional<size_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

bool sorted_by_position(const Feature& a, const Feature& b) {
  return ticks(a.x) != ticks(b.x) ? ticks(a.x) < ticks(b.x) : ticks(a.y) < ticks(b.y);
}

}  // namespace

// Ends, edges and inside as the drawing's terms have them.
class NotchFinder {
 public:
  NotchFinder(Recognition& r) : r_(r), p_(r.p_), L(p_.length), W(p_.width), c(p_.centre) {}

  // Corner cuts are matched and placed under the same kind as end notches; match tells the two
  // apart by their y.
  void run() {
    notch_kind(end_notches(), kEndNotch);
    notch_kind(v_notches(), kVNotch);
    notch_kind(p_.brenol ? brenol_corners() : corners(), kEndNotch);
    notch_kind(u_notches(), kUNotch);
  }

 private:
  bool left(double x) const { return x < 0.001; }
  bool right(double x) const { return x > L - 0.001; }
  bool at_end(double x) const { return left(x) || right(x); }
  bool inside_x(double x) const { return 0.001 < x && x < L - 0.001; }
  bool bottom(double y) const { return y < 0.001; }
  bool top(double y) const { return y > W - 0.001; }
  bool at_edge(double y) const { return bottom(y) || top(y); }
  bool inside_y(double y) const { return 0.001 < y && y < W - 0.001; }
  // The horizontal piece of a corner: from an end, inside the part's width.
  bool corner_piece(const Line& l, Shape s) const {
    return s == kHorizontal && (at_end(l.x1) || at_end(l.x2)) && inside_y(l.y1);
  }

  // Each finder gets a pool of its own, so a line used up for one kind of notch can still serve
  // another.
  template <class F>
  Pool candidates(F&& wanted) const {
    std::vector<Line> out;
    for (const Line& l : p_.lines)
      if (l.layer.starts_with("SHAPE") && wanted(l, shape_of(l))) out.push_back(l);
    return Pool(std::move(out));
  }

  Feature notch(double x, double y, bool at_bottom) const {
    Feature f;
    f.x = round4(x), f.y = round4(y), f.bottom = at_bottom;
    return f;
  }

  // A straight piece of an end edge meeting a slanted cut.
  std::vector<Feature> end_notches() const {
    Pool pool = candidates([&](const Line& l, Shape s) {
      if (s == kVertical)
        return ticks(l.y1) != ticks(l.y2) && ((left(l.x1) && left(l.x2)) || (right(l.x1) && right(l.x2))) &&
               inside_y(l.y1) && inside_y(l.y2);
      return s == kSlanted && (at_end(l.x1) || at_end(l.x2));
    });
    std::vector<Feature> found;
    double target = 0;
    while (std::optional<size_t> v = pool.first(kVertical, target)) {
      pool.take(*v);
      const Line& side = pool[*v];
      target = side.x1;
      // The cut may meet either end of the vertical piece; if both have one, the line earlier in
      // the pool's order is used and the other stays free.
      const std::optional<size_t> cut = earlier(pool.at(kSlanted, target, side.y1), pool.at(kSlanted, target, side.y2));
      if (!cut) continue;
      pool.take(*cut);
      // The y of 0 is a marker: match takes an end notch with any other y for a corner.
      Feature f = notch(target, 0, false);
      f.notch = left(target) ? kLeftEnd : kRightEnd;
      found.push_back(f);
    }
    return found;
  }

  // Two slanted flanks from an edge meeting at an apex.
  std::vector<Feature> v_notches() const {
    Pool pool = candidates([&](const Line& l, Shape s) {
      return s == kSlanted && inside_x(l.x1) && inside_x(l.x2) && (at_edge(l.y1) || at_edge(l.y2));
    });
    std::vector<Feature> found;
    double target = 0;
    while (std::optional<size_t> i = pool.first(kSlanted, target)) {
      pool.take(*i);
      const Line& flank = pool[*i];
      // The apex is expected at the flank's larger x. A bottom flank from (2, 0) to (2.5, 0.5)
      // sets the target to 2.5 and the apex to 0.5, and the partner must have an end on that
      // point. The search for the next flank goes on from there.
      target = std::max(flank.x1, flank.x2);
      const bool at_bottom = flank.y1 < c && flank.y2 < c;
      const double apex = at_bottom ? std::max(flank.y1, flank.y2) : std::min(flank.y1, flank.y2);
      const std::optional<size_t> other = pool.at(kSlanted, target, apex);
      if (!other) continue;
      pool.take(*other);
      Feature f = notch(target, apex, at_bottom);
      f.notch = at_bottom ? kBottomEdge : kTopEdge;
      found.push_back(f);
    }
    return found;
  }

  // A rectangular cut at a corner: the horizontal piece from the end and the vertical piece
  // from the edge. Assigned to its end and punched at the end's x.
  std::vector<Feature> corners() const {
    Pool pool = candidates([&](const Line& l, Shape s) {
      if (s == kVertical)
        return ticks(l.y1) != ticks(l.y2) && inside_x(l.x1) && inside_x(l.x2) && (at_edge(l.y1) || at_edge(l.y2));
      return corner_piece(l, s);
    });
    std::vector<Feature> found;
    double target = 0;
    while (std::optional<size_t> h = pool.first(kHorizontal, target)) {
      pool.take(*h);
      const Line& piece = pool[*h];
      // The second point of the piece is taken as the inner corner: a piece from (0, 1) to (2, 1)
      // needs a vertical with an end on (2, 1).
      target = piece.x2;
      const bool at_bottom = piece.y2 < c;
      const std::optional<size_t> side = pool.at(kVertical, target, piece.y2);
      if (!side) continue;
      pool.take(*side);
      const bool at_left = left(piece.x1) || left(piece.x2);
      // The height of the cut is kept as y, since match needs it for the range test and to know
      // the corner from an end notch.
      Feature f = notch(at_left ? 0 : L, piece.y2, at_bottom);
      f.notch = at_left ? kLeftEnd : kRightEnd;
      found.push_back(f);
    }
    return found;
  }

  // The Brenol rule: the end's vertical piece with a step inward at both its ends gives a
  // notch at the top edge and one at the bottom edge.
  std::vector<Feature> brenol_corners() const {
    Pool pool = candidates([&](const Line& l, Shape s) {
      if (s == kVertical)
        return ticks(l.y1) != ticks(l.y2) && ((left(l.x1) && left(l.x2)) || (right(l.x1) && right(l.x2)));
      return corner_piece(l, s);
    });
    std::vector<Feature> found;
    double target = 0;
    while (std::optional<size_t> v = pool.first(kVertical, target)) {
      pool.take(*v);
      const Line& side = pool[*v];
      target = side.x1;
      const double low = std::min(side.y1, side.y2), high = std::max(side.y1, side.y2);
      const std::optional<size_t> lower = pool.at(kHorizontal, target, low);
      if (!lower) continue;
      // The lower step is used up even if no upper one is found; the pair of notches needs both.
      pool.take(*lower);
      const std::optional<size_t> upper = pool.at(kHorizontal, target, high);
      if (!upper) continue;
      pool.take(*upper);
      const int end = left(target) ? kLeftEnd : kRightEnd;
      Feature up = notch(target, high, false), down = notch(target, low, true);
      up.notch = down.notch = end;
      found.push_back(up);
      found.push_back(down);
    }
    return found;
  }

  // Two sides from an edge joined by a floor.
  std::vector<Feature> u_notches() const {
    Pool pool = candidates([&](const Line& l, Shape s) {
      if (!inside_x(l.x1) || !inside_x(l.x2)) return false;
      if (s == kVertical) return ticks(l.y1) != ticks(l.y2) && (at_edge(l.y1) || at_edge(l.y2));
      return s == kHorizontal && inside_y(l.y1);
    });
    // The smallest min_dia and largest max_dia over the U notch rows; only the Brenol search uses
    // them, as the window for the second side.
    double least = 0, greatest = 0;
    bool any = false;
    for (const ToolDef& t : p_.tools)
      if (t.rectype == kUNotch) {
        least = any ? std::min(least, t.min_dia) : t.min_dia;
        greatest = any ? std::max(greatest, t.max_dia) : t.max_dia;
        any = true;
      }
    std::vector<Feature> found;
    double target = 0;
    while (std::optional<size_t> first = pool.first(kVertical, target)) {
      pool.take(*first);
      const Line& side = pool[*first];
      const double start = side.x1;
      target = start;
      const bool at_bottom = side.y1 < c && side.y2 < c;
      const double floor_y = at_bottom ? std::max(side.y1, side.y2) : std::min(side.y1, side.y2);
      const std::optional<size_t> floor = pool.at(kHorizontal, target, floor_y);
      if (!floor) continue;
      pool.take(*floor);
      target = std::max(pool[*floor].x1, pool[*floor].x2);
      std::optional<size_t> second;
      if (!p_.brenol) {
        second = pool.at(kVertical, target, floor_y);
      } else {
        // Here the second side need not touch the floor. With limits of 0.5 and 2 and a first side
        // at x = 3, the first free vertical from 3.5 to 5 that reaches the same edge is used.
        const double lo = start + least, hi = start + greatest;
        second = pool.first_where(kVertical, lo, [&](const Line& l) {
          if (ticks(l.x1) > ticks(hi)) return -1;
          const bool reaches = at_bottom ? bottom(std::min(l.y1, l.y2)) : top(std::max(l.y1, l.y2));
          return reaches ? 0 : 1;
        });
      }
      if (!second) continue;
      pool.take(*second);
      // The middle comes from the first side and the floor's far end, not from the second side: 3
      // and 4 give 3.5.
      Feature f = notch((start + target) / 2, floor_y, at_bottom);
      f.notch = at_bottom ? kBottomEdge : kTopEdge;
      found.push_back(f);
    }
    return found;
  }

  // Matching: end notches by their end, the others by edge and measured y.
  void match(std::vector<Feature>& fs, int kind) const {
    // Every row is tried on all features, so a later fitting row replaces the tool of an earlier
    // one, unless the feature has been marked as ignored by then.
    for (const ToolDef& row : p_.tools) {
      if (row.rectype != kind) continue;
      // An end notch row is for corners when its y limits add up to more than zero, and for plain
      // end notches otherwise.
      const bool corner_row = kind == kEndNotch && ticks(row.min_y + row.max_y) > 0;
      std::vector<size_t> taken;
      // The changes are tried on a copy, because a corner's x is moved to the end before its y
      // range is tested; only the features in taken are copied back.
      std::vector<Feature> hit = fs;
      for (size_t i = 0; i < fs.size(); ++i) {
        Feature& f = hit[i];
        const bool is_corner = kind == kEndNotch && ticks(f.y) != 0;
        if (kind == kEndNotch) {
          if (corner_row != is_corner) continue;
          const bool wanted = row.notch == 1 ? left(f.x) : right(f.x);
          if (!wanted) continue;
          if (!is_corner) {
            f.notch = row.notch == 1 ? kLeftEnd : kRightEnd;
            f.x = row.notch == 1 ? 0 : L;
            taken.push_back(i);
            continue;
          }
          f.x = row.notch == 1 ? 0 : L;
        } else if (ticks(f.x) < 0 || ticks(f.x) > ticks(L)) {
          continue;
        }
        if (ticks(f.y) < ticks(row.min_y) || ticks(f.y) > ticks(row.max_y)) continue;
        // For a corner this replaces the end noted when it was found.
        f.notch = f.bottom ? kBottomEdge : kTopEdge;
        // Halfway between the cut and its edge: with a width of 10 a bottom cut at y = 1 is
        // punched at 0.5, a top cut at y = 9 at 9.5.
        f.punch_y = f.bottom ? f.y / 2 : (W - f.y) / 2 + f.y;
        taken.push_back(i);
      }
      if (row.ignore) {
        // The mark holds for all later rows, but a tool given by an earlier row is left on the
        // feature.
        for (size_t i : taken) fs[i].ignored = true;
        continue;
      }
      for (size_t i : taken) {
        if (fs[i].ignored) continue;
        fs[i] = hit[i];
        fs[i].has_tool = true;
        fs[i].tool = row.tool;
        fs[i].reference = p_.reference;
        fs[i].y_ref_code = p_.y_ref_code;
      }
    }
  }

  // The match has to come first as it can change x, which the sort goes by. Features without a
  // tool and ignored ones are passed to place as well.
  void notch_kind(std::vector<Feature> fs, int kind) {
    match(fs, kind);
    std::stable_sort(fs.begin(), fs.end(), sorted_by_position);
    r_.place(fs, kind);
  }

  Recognition& r_;
  // Must stay declared before L, W and c, which are initialised from it.
  const PartFrame& p_;
  const double L, W, c;
};

void Recognition::notches() { NotchFinder(*this).run(); }

}  // namespace vy::imports::dxf
