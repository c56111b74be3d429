/*
 * Reads a DXF text into lines and circles in a single pass over its code and value pairs. lines_of
 * cuts the text into views, read_drawing gathers the values of the current entity, and end_entity
 * stores it when the next code 0 arrives. The views point into the caller's text, which must
 * outlive the call; the Drawing holds its own copies.
 */
#include "imports/dxfreader.h"

#include <charconv>

#include "platform/text/text.h"

namespace vy::imports::dxf {

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The lines of the text without their line ends; a final line end closes no further line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(start, end - start);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    out.push_back(l);
    start = end + 1;
  }
  return out;
}

struct Entity {
  std::string type, layer;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0, radius = 0, start = 0, end = 0;
};

// An arc whose angles are a whole turn apart draws a full circle.
bool full_turn(const Entity& e) {
  // Both tests are needed because the remainder of a full turn can land just above 0 or just below
  // 360. Equal angles are excluded, so an arc without angles is not taken for a circle.
  const double sweep = std::fmod(std::fabs(e.end - e.start), 360.0);
  return e.end != e.start && (sweep < 1e-6 || 360.0 - sweep < 1e-6);
}

void end_entity(const Entity& e, Drawing& d) {
  if (e.type == "LINE") d.lines.push_back({e.x1, e.y1, e.x2, e.y2, e.layer.substr(0, 20)});
  // The layer is already in capitals here, and x1, y1 hold the centre.
  if ((e.type == "CIRCLE" || (e.type == "ARC" && full_turn(e))) && e.layer == "TOOL")
    d.circles.push_back({e.x1, e.y1, e.radius});
}

}  // namespace

double leading_number(std::string_view value) {
  value = trimmed(value);
  // from_chars accepts neither leading blanks nor a plus sign, so both are removed first; "+12.5
  // mm" gives 12.5.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  // The infinity survives round4 and makes read_drawing mark the drawing as not finite.
  if (ec == std::errc::result_out_of_range) return HUGE_VAL;
  return ec == std::errc() ? v : 0;
}

std::optional<Drawing> read_drawing(std::string_view text, ReadError* error) {
  const std::vector<std::string_view> lines = lines_of(text);
  Drawing d;
  Entity e;
  // Complete once its entities section has ended; nothing after the end-of-file pair is read.
  bool complete = false, at_eof = false, in_entities = false, section_name = false;
  for (size_t i = 0; i < lines.size() && !at_eof; i += 2) {
    const std::string_view code_text = trimmed(lines[i]);
    int code = -1;
    const auto [end, ec] = std::from_chars(code_text.data(), code_text.data() + code_text.size(), code);
    const bool whole = ec == std::errc() && end == code_text.data() + code_text.size();
    if (!whole || i + 1 >= lines.size()) {
      // An unpaired blank line at the end of the text is tolerated; any other unpaired line makes
      // the drawing unreadable.
      if (code_text.empty() && i + 1 >= lines.size()) break;  // a blank last line
      if (error) error->line = i + 1;
      return std::nullopt;
    }
    const std::string_view value = lines[i + 1];
    const bool kept = e.type == "LINE" || e.type == "CIRCLE" || e.type == "ARC";
    if (code == 0) {
      end_entity(e, d);
      // A fresh entity clears the old coordinates, so a value left out reads as 0 and not as that
      // of the entity before.
      e = Entity{text::upper(std::string(trimmed(value)))};
      section_name = e.type == "SECTION";
      if (e.type == "ENDSEC") {
        complete = complete || in_entities;
        in_entities = false;
      }
      if (e.type == "EOF") complete = at_eof = true;
      continue;
    }
    // Stands before the test of kept, since a SECTION is not a kept entity. Only the first code 2
    // after SECTION names the section.
    if (code == 2 && section_name) in_entities = text::upper(std::string(trimmed(value))) == "ENTITIES";
    if (code == 2) section_name = false;
    if (!kept) continue;
    double* number = nullptr;
    switch (code) {
      case 8: e.layer = text::upper(std::string(trimmed(value))); break;
      case 10: number = &e.x1; break;
      case 20: number = &e.y1; break;
      case 11: number = &e.x2; break;
      case 21: number = &e.y2; break;
      case 40: number = &e.radius; break;
      case 50: number = &e.start; break;
      case 51: number = &e.end; break;
      default: break;
    }
    if (number) {
      *number = round4(leading_number(value));
      if (!std::isfinite(*number)) d.finite = false;
    }
  }
  if (!complete) {
    // Points one past the last line, where the missing end would have stood.
    if (error) error->line = lines.size() + 1, error->cut_short = true;
    return std::nullopt;
  }
  return d;
}

}  // namespace vy::imports::dxf
