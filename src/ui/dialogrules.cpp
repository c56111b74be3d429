#include "ui/dialogrules.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace vy::ui {

std::string poll_interval_entry(int interval_ms) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%2ld", std::lround(interval_ms / 1000.0));
  return buf;
}

std::optional<int> accepted_poll_interval(std::string_view entry) {
  size_t b = entry.find_first_not_of(' ');
  size_t e = entry.find_last_not_of(' ');
  if (b == std::string_view::npos) return std::nullopt;
  entry = entry.substr(b, e - b + 1);
  if (entry.size() > 2) return std::nullopt;
  int seconds = 0;
  for (char c : entry) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  if (seconds <= 0) return std::nullopt;
  return seconds * 1000;
}

std::string show_about_value(std::string_view word) {
  if (word == "VYCOMM") return "VyCommShowAbout";
  if (word == "VYSHIP") return "VyShipShowAbout";
  if (word == "TRACKING") return "TrackingShowAbout";
  return "VyLinkShowAbout";
}

bool about_at_startup(std::string_view value) { return value == "TRUE"; }

std::string about_version(std::string_view v) {
  if (v.empty()) return "UNKNOWN";
  const size_t first = v.find('.');
  const size_t second = first == std::string_view::npos ? first : v.find('.', first + 1);
  if (second == std::string_view::npos) return std::string(v);
  std::string rest(v.substr(second + 1));
  if (rest.size() < 3) rest.insert(0, 3 - rest.size(), '0');
  return std::string(v.substr(0, second + 1)) + rest;
}

std::vector<std::string> about_lines(const AboutFacts& f) {
  std::vector<std::string> lines{f.sysname + "  " + f.slversion,
                                 f.sysname + "-COMM  " + f.scversion};
  if (!f.variant.empty()) lines.push_back(f.variant);
  if (!f.customer.empty()) lines.push_back(f.customer);
  if (f.language != "ENGLISH") lines.push_back(f.language + "  " + std::to_string(f.codepage));
  lines.emplace_back();
  std::vector<std::string> contact;
  for (const std::string& c : f.contact)
    if (!c.empty()) contact.push_back(c);
  if (!contact.empty() && !f.notice.empty()) lines.push_back(f.notice);
  lines.insert(lines.end(), contact.begin(), contact.end());
  while (lines.back().empty()) lines.pop_back();
  return lines;
}

std::vector<std::string> about_driver_lines(const AboutFacts& f) {
  return {f.odbc_installed ? "ODBC driver installed" : "ODBC driver not installed",
          f.crystal_installed ? "Crystal Reports drivers installed"
                              : "Crystal Reports drivers not installed"};
}

}  // namespace vy::ui
