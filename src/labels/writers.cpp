/*
 * Translates element rows into ZPL or DPL and sends them to the port. Each writer first builds the
 * commands of all rows in memory, stopping if a position or size does not fit its digits, so a
 * rejected label sends nothing. It then asks for the stored logos and sends the header, the
 * commands and the closing command. A row without a usable rotation keeps the place of an earlier
 * row, so rows must be handled in order. Sending stops quietly after a port error, and the caller
 * must look at the port's error itself.
 */
#include "labels/writers.h"

#include <cmath>
#include <cstdio>

#include "frame/units.h"
#include "platform/ini/ini.h"
#include "platform/text/text.h"

namespace vy::labels {
namespace {

constexpr double kPixelsPerInch = 101;
// Comes to 205.03 dots per inch: a coordinate of 2 inches is 410.06 and prints as 0410.
constexpr double kZplDots = kPixelsPerInch * 2.03;
const std::string kCr = "\r";

long whole(double v) { return std::lround(v); }

// Pads but does not cut: 12345 would take five digits and -1 would give "-001", which is why
// callers check the value with fits.
std::string digits4(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04ld", whole(v));
  return buf;
}

std::string font(const LabelElement& r) { return text::trim(r.font); }

// The result -1 marks a rotation that is not a right angle and tells the writers to keep the
// previous placement.
int degrees(const LabelElement& r) {
  const double d = leadingNumber(r.rotation);
  return d == 0 || d == 90 || d == 180 || d == 270 ? static_cast<int>(d) : -1;
}

// The logo check: false when the first logo is not stored on the printer. A logo name that
// holds a command character of the printer language (`unsafe`) cannot be a stored graphic
// and would be read as commands: its label prints without logos.
bool logosPresent(LabelPort& port, const LabelJob& job, const std::vector<LabelElement>& rows, const std::string& ask,
                  const std::string& unsafe) {
  const LabelElement* logo = nullptr;
  for (const LabelElement& r : rows)
    if (font(r) == "Y") {
      // Only the first logo is looked up on the printer, but the names of every logo row are
      // checked for command characters.
      if (!logo) logo = &r;
      for (const std::string& name : {r.printtxt, r.text})
        if (name.find_first_of(unsafe) != std::string::npos) {
          if (job.missingLogo) job.missingLogo(text::trim(name));
          return false;
        }
    }
  if (!logo) return true;
  port.write(ask);
  std::string answer;
  // All 21 reads are made, because the list has no end mark that this code looks for.
  for (int i = 0; i < 21 && port.lastError() == 0; ++i) answer += port.read(100);
  const std::string name = text::upper(text::trim(logo->printtxt));
  // After a port error the logo is not reported as missing: the error belongs to the caller. An
  // empty name is found in any answer.
  if (port.lastError() != 0 || text::upper(answer).find(name) != std::string::npos) return true;
  if (job.missingLogo) job.missingLogo(name);
  return false;
}

// The item lines a row prints: one, or `txtnbritms` for item fields of a bundle label.
int lines(const LabelJob& job, const LabelElement& r) {
  // The fraction of txtnbritms is cut off, and a count below 1 drops the row altogether.
  return job.labeltype == "BUNDLE" && text::trim(r.selector) == "ITEM" ? static_cast<int>(job.txtnbritms) : 1;
}

// DPL bar codes: a one-character font from "A" upward, "Y" (logo) and "Z" (box, line) aside.
bool isBarCode(const std::string& f) { return f.size() == 1 && f[0] >= 'A' && f[0] <= '~' && f != "Y" && f != "Z"; }

// A value the language writes in `digits` digits: positions in four, a DPL bar code's height in
// three; a negative value or a longer one would shift the fields after it.
bool fits(double v, int digits = 4) {
  // Checks the rounded value, the same one that gets printed: 9999.4 fits as 9999, while 9999.6
  // becomes 10000 and does not.
  const long n = whole(v);
  return n >= 0 && n < std::lround(std::pow(10, digits));
}

// One command of the label's element rows, and whether it is a logo's.
struct Command {
  std::string text;
  bool logo = false;
};

// ZPL text goes through ^FH hex escapes when it holds a control character of the language.
std::string zplData(const std::string& t) {
  // The underscore is the escape mark, so it has to be escaped too: A_1 becomes ^FH_^FDA_5F1.
  if (t.find_first_of("^~_") == std::string::npos) return "^FD" + t;
  std::string out = "^FH_^FD";
  for (char ch : t) {
    if (ch == '^' || ch == '~' || ch == '_') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "_%02X", static_cast<unsigned char>(ch));
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

// A bitmap font with its basic cell size, which the row's multipliers scale: font '2' at 2 by 2
// asks for C at height 36 and width 20.
struct ZplFont {
  char font;
  const char* letter;
  int height, width;
};
constexpr ZplFont kZplFonts[] = {{'0', "A", 9, 5},   {'1', "B", 11, 7},  {'2', "C", 18, 10}, {'3', "F", 26, 13},
                                 {'4', "E", 28, 15}, {'5', "E", 28, 15}, {'8', "E", 28, 15}, {'6', "G", 60, 40},
                                 {'7', "H", 21, 13}};

struct Scalable {
  double below;
  int height, width;
};
// The first entry whose bound is above the size applies, so size 12 takes the entry for 14, height
// 35 and width 39. The huge last bound ends the search for any ordinary size.
constexpr Scalable kScalable[] = {{8, 20, 23},  {10, 25, 28}, {12, 30, 34}, {14, 35, 39},   {18, 40, 45},
                                  {24, 50, 56}, {30, 65, 73}, {36, 80, 90}, {48, 100, 113}, {1e300, 125, 141}};

// The parts of a bar code command around orientation and height. Font 'E' at orientation N and
// half an inch, 103 dots, gives ^BCN,103,Y,N,Y.
struct BarCode {
  char font;
  const char* before;  // after the orientation letter, before the height
  const char* after;
  const char* command;
};
constexpr BarCode kBarCodes[] = {
    {'A', ",N,", ",Y,N", "^B3"},   {'B', ",", ",Y,N,Y", "^BU"}, {'C', ",", ",Y,N,Y", "^B9"}, {'D', ",", ",Y,N,N", "^B2"},
    {'E', ",", ",Y,N,Y", "^BC"},   {'F', ",", ",Y,N", "^BE"},   {'G', ",", ",Y,N", "^B8"},   {'H', ",", ",N", "^BL"},
    {'I', ",N,", ",Y,N", "^BK"},   {'J', ",", ",Y,N,Y", "^B2"}, {'L', ",", ",Y,N,Y", "^B2"}, {'K', ",Y,", ",Y,N", "^BP"},
    {'M', ",", ",Y,N", "^BS"},     {'N', ",", ",Y,N", "^BS"},   {'O', ",", ",Y,N", "^BA"}};

// A placement kept from row to row: the orientation letter and the position in dots, not yet
// rounded.
struct Place {
  char letter = 'N';
  double along = 0, across = 0;
};

}  // namespace

// Writes a ZPL label. Length 0 selects a second geometry, in which the label is inverted, x runs
// directly along it and y is mirrored in H. Otherwise x is mirrored in the length and H is not
// used. False means an element did not fit; a port error still returns true.
bool zebraprinter(LabelPort& port, const LabelJob& job, const std::vector<LabelElement>& rows) {
  const std::string kind = job.printerKind.empty() ? "ZEBRA4000" : text::upper(job.printerKind);
  const double H = kind.find("ZEBRA4") != std::string::npos ? 4.25 : 6.75;
  const double L = job.labellength, s = kZplDots;
  auto put = [&](const std::string& cmd) {
    if (port.lastError() == 0) port.write(cmd + kCr);
  };
  std::vector<Command> fields;
  Place place{L == 0 ? 'I' : 'N'};
  for (size_t i = 0; i < rows.size(); ++i) {
    const LabelElement& r = rows[i];
    const std::string f = font(r);
    const bool last = i + 1 == rows.size();
    const int deg = f == "Y" ? 0 : degrees(r);
    if (deg >= 0 || f == "Z") {
      // The first letter of each pair is for length 0, the second for a label with a length.
      static constexpr std::pair<int, const char*> kLetters[] = {{270, "RB"}, {90, "BR"}, {180, "NI"}, {0, "IN"}};
      char letter = L == 0 ? 'I' : 'N';
      for (const auto& [d, pair] : kLetters)
        if (f != "Z" && d == deg) letter = pair[L == 0 ? 0 : 1];
      const double y = r.ycoord + (f == "Z" ? r.v_mul / 100 : 0);
      // At x 1 and y 2 on a 6 inch label, along is 5 inches and across 2, printed as 0410,1025.
      // With length 0 and H 4.25 the same row gives 0461,0205.
      place = {letter, (L == 0 ? r.xcoord : L - r.xcoord) * s, (L == 0 ? H - y : y) * s};
    }
    // Comes after the placement, so a row without text still sets the place for the rows that
    // follow it.
    if (r.text.empty()) continue;
    const std::string o(1, place.letter);
    const long bc = whole(r.bc_hieght * s);
    for (int k = 1; k <= lines(job, r); ++k) {
      Place p = place;
      if (lines(job, r) > 1) {
        const double step = (k - 1) * job.txtyinc * s * (L == 0 ? 1 : -1);
        // Item lines are spread only where exactly one coordinate is zero and it suits the
        // rotation; otherwise each line stays at the row's own place.
        const bool acrossLine = (deg == 270 || deg == 90) && r.ycoord == 0 && r.xcoord != 0;
        const bool alongLine = (deg == 180 || deg == 0) && r.xcoord == 0 && r.ycoord != 0;
        if (acrossLine) p.across = (L == 0 ? H - job.txtfirsty : job.txtfirsty) * s + step;
        // On a 6 inch label with the first line at 1 and a step of 0.25, the third line is at 5 -
        // 0.5 = 4.5 inches, or 0923.
        if (alongLine) p.along = (L == 0 ? job.txtfirsty : L - job.txtfirsty) * s + step;
      }
      const std::string at = digits4(p.across) + "," + digits4(p.along);
      std::string field;
      if (f.size() == 1 && f[0] >= '0' && f[0] <= '8') {
        for (const ZplFont& z : kZplFonts)
          if (z.font == f[0])
            field = "^FT" + at + "^A" + z.letter + o + "," + std::to_string(whole(z.height * r.v_mul)) + "," +
                    std::to_string(whole(z.width * r.h_mul)) + zplData(r.text) + "^FS";
      } else if (f == "9") {
        const Scalable* sc = kScalable;
        while (r.size >= sc->below) ++sc;
        field = "^FT" + at + "^A0" + o + "," + std::to_string(sc->height) + (last ? "" : "," + std::to_string(sc->width)) +
                zplData(r.text) + "^FS";
      } else if (f == "Y") {
        field = std::string(last ? "^FO" : "^FT") + at + "^XGE:" + r.text + ".GRF," + std::to_string(whole(r.h_mul)) + "," +
                std::to_string(whole(r.v_mul)) + "^FS";
      } else if (f == "Z") {
        const std::string what = text::upper(text::trim(r.text));
        if (what == "BOX" || what == "LINE")
          field = "^FO" + at + "^GB" + std::to_string(whole(r.v_mul * s / 100)) + "," + std::to_string(whole(r.h_mul * s / 100)) +
                  "," + std::to_string(bc) + "^FS";
      } else if (f.size() == 1) {
        for (const BarCode& b : kBarCodes)
          if (b.font == f[0]) {
            // A zero divisor falls back to the ratio 3.0; multipliers 5 and 2 give 2.5.
            const std::string ratio = r.v_mul == 0 ? "3.0" : text::trim(numberText(r.h_mul / r.v_mul, 3, 1));
            field = "^FT" + at + "^BY3," + ratio + "," + std::to_string(bc) + b.command + o + b.before + std::to_string(bc) +
                    b.after + zplData(r.text) + "^FS";
          }
      }
      // An unknown font or bar code letter is passed over before the fit check, so it cannot stop
      // the label.
      if (field.empty()) continue;
      if (!fits(p.across) || !fits(p.along)) {
        if (job.doesNotFit) job.doesNotFit(r);
        return false;
      }
      fields.push_back({field, f == "Y"});
    }
  }
  // Asked before ^XA opens the label, since the query is a complete format of its own. A comma
  // counts as unsafe because it separates the parameters of ^XG.
  const bool logos = logosPresent(port, job, rows, "^XA^HWE:*.GRF^XZ" + kCr, "^~,");
  if (job.hexdump) put("~JD");
  put("^XA");
  if (L == 0) put("^POI");
  for (const Command& c : fields)
    if (logos || !c.logo) put(c.text);
  put("^XZ");
  if (job.hexdump) put("~JE");
  return true;
}

namespace {

// One character per multiplier: 0 to 9 as digits, then letters, with 10 as 'A' (55 + 10 = 65) and
// 24 as 'O'. Larger values stay at 'O' and negative ones become '0'.
char multiplier(double m) {
  const long n = whole(m);
  if (n <= 9) return static_cast<char>('0' + std::max(n, 0L));
  return n <= 24 ? static_cast<char>(55 + n) : 'O';
}

std::string digits3(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%03ld", whole(v));
  return buf;
}

std::string sizeCode(double size, bool last) {
  static constexpr std::pair<double, const char*> kCodes[] = {{5, "000"},  {6, "001"},  {8, "002"},  {10, "003"},
                                                              {12, "004"}, {14, "005"}, {18, "006"}, {24, "007"},
                                                              {30, "008"}, {36, "009"}};
  // The smallest code, "000", is not used on the last row, which starts at "001".
  if (last && size <= 6) return "001";
  // The bounds are inclusive: size 9 takes the code for 10, "003", and anything above 36 gets
  // "010".
  for (const auto& [upTo, code] : kCodes)
    if (size <= upTo) return code;
  return "010";
}

// DPL data holds no control bytes: they would end or break the record.
std::string dplData(const std::string& t) {
  std::string out;
  for (char ch : t)
    if (static_cast<unsigned char>(ch) >= 0x20) out += ch;
  return out;
}

}  // namespace

std::string elementPlace(const LabelElement& r) {
  return "\"" + text::trim(r.text) + "\" at " + text::trim(numberText(r.xcoord, 10, 3)) + ", " +
         text::trim(numberText(r.ycoord, 10, 3));
}

DplSetup dplsetup(const std::string& progdir) {
  const std::string file = ini::resolve(progdir + "labelprinter.ini");
  DplSetup s;
  // A missing or blank key leaves the default of DplSetup in place. Control bytes are removed here
  // because the values go straight into header commands.
  for (auto [key, value] : {std::pair{"HeatSetting", &s.heat}, {"SlewRate", &s.slew}, {"PrintSpeed", &s.speed},
                            {"DotSize", &s.dots}})
    if (auto v = ini::read(file, "PrinterSetup", key); v && !text::trim(*v).empty()) *value = dplData(text::trim(*v));
  return s;
}

// Writes a DPL label. Unlike the ZPL writer it does not mirror: x gives the row and y the column,
// whatever the label length.
bool citohprinter(LabelPort& port, const LabelJob& job, const DplSetup& setup, const std::vector<LabelElement>& rows) {
  auto put = [&](const std::string& cmd) {
    if (port.lastError() == 0) port.write(cmd + kCr);
  };
  std::vector<Command> records;
  char rot = '1';
  double rowPos = 0, colPos = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const LabelElement& r = rows[i];
    const std::string f = font(r);
    const int deg = f == "Y" ? 0 : degrees(r);
    // A box or line has no exception here: without a valid rotation it stays at the previous
    // place.
    if (deg >= 0) {
      rot = deg == 270 ? '4' : deg == 90 ? '2' : deg == 180 ? '3' : '1';
      rowPos = r.xcoord * kPixelsPerInch;
      colPos = r.ycoord * kPixelsPerInch;
    }
    const std::string t = dplData(r.text);
    if (t.empty()) continue;
    // Horizontal multiplier first, then vertical, one character each.
    const std::string hv{multiplier(r.h_mul), multiplier(r.v_mul)};
    for (int k = 1; k <= lines(job, r); ++k) {
      double R = rowPos, C = colPos;
      if (lines(job, r) > 1) {
        const double step = (k - 1) * job.txtyinc * kPixelsPerInch;
        if ((deg == 270 || deg == 90) && r.ycoord == 0 && r.xcoord != 0) C = job.txtfirsty * kPixelsPerInch + step;
        if ((deg == 180 || deg == 0) && r.xcoord == 0 && r.ycoord != 0) R = job.txtfirsty * kPixelsPerInch + step;
      }
      const std::string at = digits4(R) + digits4(C);
      std::string record;
      bool fitting = fits(R) && fits(C);
      if (f.size() == 1 && f[0] >= '0' && f[0] <= '8') {
        // Rotation, font, multipliers, three zeros, row, column, text. Font 2 unrotated at x 2, y
        // 1 with multipliers of 1 and text ABC gives 1211000, 02020101 and ABC.
        record = std::string(1, rot) + f + hv + "000" + at + t;
      } else if (f == "9") {
        record = std::string(1, rot) + "9" + hv + sizeCode(r.size, i + 1 == rows.size()) + at + t;
      } else if (f == "Y") {
        record = "1Y" + hv + "000" + at + t;
      } else if (f == "Z") {
        const std::string what = text::upper(text::trim(t));
        const std::string k4 = digits4(r.bc_hieght * 100);
        if (what == "BOX") record = "1X11000" + at + "b" + digits4(r.v_mul) + digits4(r.h_mul) + k4 + k4;
        if (what == "LINE") record = "1X11000" + at + "l" + digits4(r.v_mul) + digits4(r.h_mul);
        // The dimensions are written in four digits as well, so they need the same check as the
        // position. The thickness is checked only for a box, as a line's record does not hold it.
        fitting = fitting && fits(r.v_mul) && fits(r.h_mul) && (what != "BOX" || fits(r.bc_hieght * 100));
      } else if (isBarCode(f)) {
        record = std::string(1, rot) + f + hv + digits3(r.bc_hieght * kPixelsPerInch) + at + (f == "E" ? "B" : "") +
                 text::upper(t);
        // Three digits limit the height to 999 dots, just under 9.9 inches at 101 per inch.
        fitting = fitting && fits(r.bc_hieght * kPixelsPerInch, 3);
      }
      if (record.empty()) continue;
      if (!fitting) {
        if (job.doesNotFit) job.doesNotFit(r);
        return false;
      }
      records.push_back({record, f == "Y"});
    }
  }
  // DPL's command characters are control bytes, which its data never holds.
  const bool logos = logosPresent(port, job, rows, "\x02WG" + kCr, "");
  if (job.hexdump) port.write("\x02P" + kCr);
  // Opens the label format; the settings and records that follow belong to it until "E" ends it,
  // so their order matters.
  put("\x02L");
  put("W");
  put("H" + setup.heat);
  put("S" + setup.slew);
  put("P" + setup.speed);
  put("D" + setup.dots);
  for (const Command& c : records)
    if (logos || !c.logo) put(c.text);
  put("Q0001");
  put("E");
  if (job.hexdump) port.write("\x01#" + kCr);
  return true;
}

}  // namespace vy::labels
