// The delivered message texts (data/mesgtext.txt) against the code: every message number the
// sources pass to a routine that shows or logs a numbered message has an English text, and
// every delivered template can be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "frame/messages.h"

namespace vy::frame {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// number -> English template; a number given twice fails the test (the lookup would find
// either row).
std::map<int, std::string> englishTexts() {
  std::map<int, std::string> out;
  std::istringstream in(slurp(VY_SOURCE_DIR "/data/mesgtext.txt"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t a = line.find('|'), b = line.find('|', a + 1);
    if (b == std::string::npos || line.substr(a + 1, b - a - 1) != "ENGLISH") continue;
    const int n = std::stoi(line.substr(0, a));
    if (!out.emplace(n, line.substr(b + 1)).second) ADD_FAILURE() << "message " << n << " has two English texts";
  }
  return out;
}

// The source without comments, and with string and character literals emptied, so that
// numbers are read from code only.
std::string codeOnly(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 2, "//") == 0) {
      i = s.find('\n', i);
      if (i == std::string::npos) break;
      out += '\n';
    } else if (s.compare(i, 2, "/*") == 0) {
      i = s.find("*/", i);
      if (i == std::string::npos) break;
      ++i;
    } else if (s[i] == '"' || s[i] == '\'') {
      const char q = s[i];
      out += q;
      for (++i; i < s.size() && s[i] != q; ++i)
        if (s[i] == '\\') ++i;
      out += q;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The text of the n-th argument (0-based) of the call whose "(" is at `open`.
std::string argument(const std::string& s, size_t open, int n) {
  int depth = 0, at = 0;
  size_t start = open + 1;
  for (size_t i = open; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '(' || c == '{' || c == '[') ++depth;
    if (c == ')' || c == '}' || c == ']') {
      if (--depth == 0) return at == n ? s.substr(start, i - start) : "";
    }
    if (c == ',' && depth == 1) {
      if (at == n) return s.substr(start, i - start);
      ++at;
      start = i + 1;
    }
  }
  return "";
}

// Positive whole numbers of an expression ("a ? 213 : 214" gives both).
void numbersOf(const std::string& expr, std::set<int>& out) {
  static const std::regex number(R"((^|[^\w.\-])(\d+)\b)");
  for (std::sregex_iterator it(expr.begin(), expr.end(), number), end; it != end; ++it)
    if (int n = std::stoi((*it)[2]); n > 0) out.insert(n);
}

// Routines whose argument (by position) is a message number.
const std::pair<const char*, int> kCalls[] = {
    {"ask_message", 0}, {"ask", 0},           {"refuse", 0},       {"message", 0},
    {"progress", 0},    {"progressBegin", 0}, {"progressStep", 0}, {"msg", 0},
    {"processingmessage", 0}, {"startupprocessing", 0}, {"processingstatusbar", 0},
    {"waitprocessmessage", 0}, {"translatemessage", 0}, {"display_message", 4},
    {"fail", 2},  // the table checks: code, text, message
};

// Designated members that hold a message number, in any file.
const char* const kMembers = R"(\.(?:msg|message) = (\d+))";

// Message numbers kept in tables of cases, by file, matched in the code with its literals
// emptied; each pattern must still match.
const std::pair<const char*, const char*> kTables[] = {
    {"src/frame/errhand.cpp", R"(msg\((\d+), )"},
    {"src/settings/instver4.cpp", R"(Kind\{"", -?\d+, (\d+))"},
    {"src/settings/instver4.cpp", R"(case CheckOutcome::\w+: return (\d+);)"},
    {"src/settings/instcust.cpp", R"(Kind\{"", -?\d+, (\d+))"},
    {"src/settings/packdbf.cpp", R"(\{"", (\d+), (\d+), (\d+), (?:true|false)\})"},
    {"src/ui/screenprint.cpp", R"(return \{(\d+), ")"},
};

std::map<int, std::string> codeNumbers() {
  std::map<int, std::string> where;  // number -> first file naming it
  for (const auto& e : fs::recursive_directory_iterator(VY_SOURCE_DIR "/src")) {
    const std::string ext = e.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    const std::string code = codeOnly(slurp(e.path()));
    const std::string rel = fs::relative(e.path(), VY_SOURCE_DIR).string();
    std::set<int> found;
    for (const auto& [name, pos] : kCalls) {
      const std::regex call(std::string(R"((^|[^\w])()") + name + R"()\s*\()");
      for (std::sregex_iterator it(code.begin(), code.end(), call), end; it != end; ++it)
        numbersOf(argument(code, it->position(0) + it->length(0) - 1, pos), found);
    }
    const std::regex member(kMembers);
    for (std::sregex_iterator it(code.begin(), code.end(), member), end; it != end; ++it)
      found.insert(std::stoi((*it)[1]));
    found.erase(0);
    for (int n : found) where.emplace(n, rel);
  }
  for (const auto& [file, pattern] : kTables) {
    const std::string code = codeOnly(slurp(std::string(VY_SOURCE_DIR "/") + file));
    const std::regex re(pattern);
    int matches = 0;
    for (std::sregex_iterator it(code.begin(), code.end(), re), end; it != end; ++it, ++matches)
      for (size_t g = 1; g < it->size(); ++g)
        if (int n = std::stoi((*it)[g]); n > 0) where.emplace(n, file);
    EXPECT_GT(matches, 0) << file << " no longer has " << pattern;
  }
  return where;
}

TEST(MessageTexts, EveryNumberTheCodeShowsHasAText) {
  const std::map<int, std::string> texts = englishTexts();
  const std::map<int, std::string> used = codeNumbers();
  // The walk itself must see the numbers of each kind of call and table.
  for (int n : {2, 10, 205, 222, 304, 501, 507, 513, 706, 712, 1202, 1214, 1602, 4318, 10201, 14504})
    EXPECT_TRUE(used.count(n)) << n << " not found in the sources";
  for (const auto& [n, file] : used) EXPECT_TRUE(texts.count(n)) << "message " << n << " (" << file << ") has no text";
}

TEST(MessageTexts, EveryTemplateCanBeRead) {
  for (const auto& [n, text] : englishTexts()) {
    EXPECT_TRUE(render_template(text, {.params = {"a", "b", "c", "d", "e"}}).has_value()) << n << ": " << text;
    EXPECT_FALSE(text.empty()) << n;
  }
}

}  // namespace
}  // namespace vy::frame
