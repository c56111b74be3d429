/*
 * Converts a font's multiplier to a text size and back, using one table of font heights and a
 * printer family found from the name. Results are cut to whole numbers, and 0 stands for a font or
 * printer that cannot be handled.
 */
#include "labels/fontsize.h"

#include <cmath>

#include "platform/text/text.h"

namespace vy::labels {
namespace {

enum class Family { Dpl, Zebra, Head, None };

Family family(const std::string& printname) {
  const std::string name = text::trim(printname);
  // A name matches wherever it occurs in the list, so a blank one counts as Dpl.
  if (std::string("C.ITOH:DATAMAX E:DATAMAX I:MATTHEWS 4201:OTHER:").find(name) != std::string::npos) return Family::Dpl;
  if (printname.find("ZEBRA") != std::string::npos) return Family::Zebra;
  if (!name.empty() && std::string("PM5100-16:PM5100-32:PM5400-16:PM5400-32:PM3200-16:PM3200-32:PM3400-16:PM3400-32:")
                               .find(name) != std::string::npos)
    return Family::Head;
  return Family::None;
}

struct Heights {
  double dpl, zebra, dots;
};
// Fonts "0" to "8": millimetres at multiplier 1 by family, and the marking heads' dots.
constexpr Heights kHeights[] = {{0.9, 1.12, 9},  {1.6, 1.37, 11}, {2.3, 2.26, 18}, {3.4, 3.25, 26}, {4.5, 3.50, 28},
                                {6.5, 3.50, 28}, {8.0, 7.49, 60}, {4.0, 2.61, 21}, {3.5, 3.50, 28}};

const Heights* heights(const std::string& font) {
  const std::string f = text::trim(font);
  return f.size() == 1 && f[0] >= '0' && f[0] <= '8' ? &kHeights[f[0] - '0'] : nullptr;
}

int whole(double v) { return static_cast<int>(std::trunc(v)); }

}  // namespace

int calculatesize(const std::string& font, double vmul, const std::string& printname) {
  const Heights* h = heights(font);
  const Family f = family(printname);
  if (!h || (f != Family::Dpl && f != Family::Zebra)) return 0;
  if (vmul == 0) vmul = 1;
  // Sizes count fiftieths of an inch: font "2" on Dpl is 2.3 mm, and 2.3 * 1.9685 = 4.53 gives 4.
  return whole(vmul * (100 / 25.4 / 2) * (f == Family::Dpl ? h->dpl : h->zebra));
}

int calculatevmul(const std::string& font, double size, const std::string& printname, double pmpercent) {
  const Heights* h = heights(font);
  const Family f = family(printname);
  if (!h || size == 0) return 0;
  switch (f) {
    case Family::Dpl:
    case Family::Zebra:
      return whole(size * (2 * 25.4 / 100) / (f == Family::Dpl ? h->dpl : h->zebra));
    case Family::Head:
      // Heads go by dots and a percentage: size 40, font "2" (18 dots) and 100 percent give 8000 /
      // 900, cut to 8.
      return pmpercent == 0 ? 0 : whole((size * 200) / (h->dots * 0.5 * pmpercent));
    case Family::None:
      break;
  }
  return 0;
}

}  // namespace vy::labels
