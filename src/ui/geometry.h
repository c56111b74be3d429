// Layout arithmetic of forms and controls, free of any widget.
//
// Windows are designed at 640 x 480 and scaled by the factors of `Settings`; controls follow
// their host's growth by their `movetype` bits; a form's remembered placement is kept in design
// units and fitted into the work area of the window that hosts it.
#pragma once

#include <string>
#include <string_view>

namespace vy::ui {

struct Box {
  int top = 0, left = 0, width = 0, height = 0;
  friend bool operator==(const Box&, const Box&) = default;
};

// Scale factors of a run: heights and font sizes by `height`, lefts and widths by `width`.
struct Scale {
  double height = 1, width = 1;
};

// The `movetype` bits.
enum MoveBits : int {
  kTopMoves = 1,
  kLeftMoves = 2,
  kHeightGrows = 4,
  kWidthGrows = 8,
  kTopHalf = 16,
  kLeftHalf = 32,
  kHeightHalf = 64,
  kWidthHalf = 128,
  kLeftQuarter = 256,  // with kLeftMoves and kLeftHalf, honoured by forms only
};

// A design box scaled to whole pixels (nearest).
Box scale_box(const Box& design, Scale s);
// A design font size scaled by the height factor, at least 1 point.
int scale_font(double design_points, Scale s);
// A combo box's column-width list ("75,150") with each width scaled and rounded.
std::string scale_column_widths(std::string_view widths, double width_factor);

// `box` after its host grew by dH x dW (negative when it shrank). Halves and quarters round
// to the nearest pixel, away from zero; a width or height that would go negative is kept.
// Bit 8 counts only when `on_form`.
Box anchor(const Box& box, int movetype, int dH, int dW, bool on_form);

// A form placement: top, left, height, width in pixels.
struct Placement {
  int top = 0, left = 0, height = 0, width = 0;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// Placement fitted into a work area, with the factors by which it had to be shrunk (0: not).
struct Fitted {
  Placement placement;
  double hgtadjust = 0, wthadjust = 0;
};

// Fits `wanted` into a work area of work_height x work_width: a window that overhangs slides
// back to end 10 pixels inside; one too large for that is shrunk proportionally.
Fitted fit_placement(const Placement& wanted, int work_height, int work_width);

// Centres a fixed-place window over a host of host_height x host_width whose menu bar is
// `menu_bar` high, in each direction where it would reach past the host.
Placement centre_placement(const Placement& wanted, int host_height, int host_width,
                           int menu_bar);

struct Extent {
  int height = 0, width = 0;
  friend bool operator==(const Extent&, const Extent&) = default;
};

// The size (and largest size) a main window of the suite takes when it is restored: a
// maximised window less 5 across and less 5 and the menu bar down.
Extent main_window_size(int max_height, int max_width, int menu_bar);

// A placement as stored: design units, undone any shrink of the fit.
struct DesignPlacement {
  double top = 0, left = 0, height = 0, width = 0;
};

// `less_height` is taken off the height before it is stored (the main window's menu bar).
DesignPlacement to_design_units(const Placement& shown, double hgtadjust, double wthadjust,
                                Scale s, int less_height = 0);

// A placement value as the registry keeps it: right-aligned in 8 characters, 2 decimals.
std::string placement_text(double value);

}  // namespace vy::ui
