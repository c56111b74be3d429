#include "ui/callers.h"

#include "platform/text/text.h"

namespace vy::ui {

namespace {
using text::upper;

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

bool starts(std::string_view s, std::string_view part) { return s.substr(0, part.size()) == part; }

enum class Title { WithCaption, Alone };

struct TitleRule {
  bool (*matches)(std::string_view name);
  const char* suffix;  // after the system name
  Title title;
};

// Tested per routine in this order, innermost routine first.
const TitleRule kTitleRules[] = {
    {[](std::string_view n) { return starts(n, "MAIN") && !contains(n, "MAIN_PRG"); }, "",
     Title::WithCaption},
    {[](std::string_view n) { return starts(n, "VYCOMM") && !contains(n, "VYCOMM_"); }, "-COMM",
     Title::WithCaption},
    {[](std::string_view n) { return contains(n, "REVMAIN"); }, "-REVERT", Title::WithCaption},
    {[](std::string_view n) { return contains(n, "CNVMAIN"); }, "-CONVERT", Title::WithCaption},
    {[](std::string_view n) { return contains(n, "VYOPTIONS"); }, "-OPTIONS", Title::WithCaption},
    {[](std::string_view n) { return contains(n, "TINYOPTIONS"); }, "-OPTIONS",
     Title::WithCaption},
    {[](std::string_view n) { return contains(n, "VYSHIP"); }, "-SHIP", Title::WithCaption},
    {[](std::string_view n) { return contains(n, "GFXMAIN"); }, "-GRAPHIC", Title::WithCaption},
    {[](std::string_view n) { return contains(n, "VYSECURITY"); }, "-SECURITY",
     Title::WithCaption},
    {[](std::string_view n) { return contains(n, "VYGRAPH"); }, "-SNAPSHOT", Title::WithCaption},
    {[](std::string_view n) { return contains(n, "VYSHDOWN"); }, "-SHUTDOWN", Title::Alone},
    {[](std::string_view n) { return contains(n, "VYSLEEP"); }, "-SLEEP", Title::Alone},
    {[](std::string_view n) { return contains(n, "NESTING"); }, "-NESTING", Title::WithCaption},
    {[](std::string_view n) { return contains(n, "TRACKING"); }, "", Title::WithCaption},
};
}  // namespace

std::string getcallingprogram(const std::vector<std::string>& stack, std::string_view asking) {
  const std::string ask = upper(asking);
  bool nofocus = false;
  std::string found;
  for (const std::string& name : stack) {
    if (contains(name, "ERRHAND") || contains(name, "WHEN") || contains(name, "VALID"))
      nofocus = true;
    if (found.empty() && !name.empty() && name != "GETCALLINGPROGRAM" &&
        (ask.empty() || !contains(name, ask)))
      found = name;
  }
  if (found.empty()) return {};
  return nofocus ? found + ":NOSETFOCUS" : found;
}

std::string getformcaption(const std::string& translated, const std::vector<std::string>& stack,
                           std::string_view sysname) {
  for (const std::string& name : stack) {
    if (name == "GETFORMCAPTION") continue;
    for (const TitleRule& rule : kTitleRules) {
      if (!rule.matches(name)) continue;
      const std::string title = std::string(sysname) + rule.suffix;
      return rule.title == Title::Alone ? title : title + " " + translated;
    }
  }
  return translated;
}

bool called_from_method(const std::vector<std::string>& stack, std::string_view own_event) {
  const std::string caller = getcallingprogram(stack, own_event);
  return caller.substr(0, caller.find(':')).find('.') != std::string::npos;
}

}  // namespace vy::ui
