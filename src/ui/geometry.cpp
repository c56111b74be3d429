#include "ui/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vy::ui {

namespace {
int nearest(double v) { return static_cast<int>(std::lround(v)); }

// The share of a growth that one direction takes: all, a half or a quarter.
int share(int growth, bool half, bool quarter) {
  if (quarter) return nearest(growth / 4.0);
  if (half) return nearest(growth / 2.0);
  return growth;
}
}  // namespace

Box scale_box(const Box& d, Scale s) {
  return {nearest(d.top * s.height), nearest(d.left * s.width), nearest(d.width * s.width),
          nearest(d.height * s.height)};
}

int scale_font(double design_points, Scale s) {
  return std::max(1, nearest(design_points * s.height));
}

std::string scale_column_widths(std::string_view widths, double factor) {
  std::string out;
  if (widths.empty()) return out;
  size_t start = 0;
  while (start <= widths.size()) {
    size_t comma = widths.find(',', start);
    if (comma == std::string_view::npos) comma = widths.size();
    std::string item(widths.substr(start, comma - start));
    if (start > 0) out += ',';
    out += std::to_string(nearest(std::strtod(item.c_str(), nullptr) * factor));
    start = comma + 1;
  }
  return out;
}

Box anchor(const Box& b, int mt, int dH, int dW, bool on_form) {
  Box r = b;
  if (mt & kTopMoves) r.top += share(dH, mt & kTopHalf, false);
  if (mt & kLeftMoves)
    r.left += share(dW, mt & kLeftHalf, on_form && (mt & kLeftHalf) && (mt & kLeftQuarter));
  if (mt & kHeightGrows) {
    const int h = b.height + share(dH, mt & kHeightHalf, false);
    if (h >= 0) r.height = h;
  }
  if (mt & kWidthGrows) {
    const int w = b.width + share(dW, mt & kWidthHalf, false);
    if (w >= 0) r.width = w;
  }
  return r;
}

namespace {
// One direction of the fit: start and extent against the work extent.
void fit_axis(int& start, int& extent, double& adjust, int work) {
  if (start + extent <= work) return;
  if (extent < work - 10) {
    start = work - extent - 10;
    return;
  }
  adjust = static_cast<double>(start + extent) / work;
  start = static_cast<int>(start / adjust);
  extent = static_cast<int>(extent / adjust);
  if (start + extent > work) {
    start = 0;
    extent = work;
  }
}
}  // namespace

Fitted fit_placement(const Placement& wanted, int work_height, int work_width) {
  Fitted f{wanted};
  fit_axis(f.placement.top, f.placement.height, f.hgtadjust, work_height);
  fit_axis(f.placement.left, f.placement.width, f.wthadjust, work_width);
  return f;
}

Placement centre_placement(const Placement& w, int host_height, int host_width, int menu_bar) {
  Placement p = w;
  if (w.top + w.height >= host_height - menu_bar) p.top = (host_height - menu_bar - w.height) / 2;
  if (w.left + w.width >= host_width) p.left = (host_width - w.width) / 2;
  return p;
}

DesignPlacement to_design_units(const Placement& shown, double hgtadjust, double wthadjust,
                                Scale s, int less_height) {
  const double hf = hgtadjust > 0 ? hgtadjust : 1;
  const double wf = wthadjust > 0 ? wthadjust : 1;
  DesignPlacement d;
  d.top = std::round(shown.top * hf / s.height);
  d.left = std::round(std::max(0, shown.left) * wf / s.width);
  d.height = std::round((shown.height * hf - less_height) / s.height);
  d.width = std::round(shown.width * wf / s.width);
  return d;
}

std::string placement_text(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%8.2f", value);
  return buf;
}

Extent main_window_size(int max_height, int max_width, int menu_bar) {
  return {max_height - 5 - menu_bar, max_width - 5};
}

}  // namespace vy::ui
