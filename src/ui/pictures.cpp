#include "ui/pictures.h"

#include <string>

#include "platform/text/text.h"

namespace vy::ui {

namespace fs = std::filesystem;

namespace {
fs::path bitmap_or_icon(const fs::path& dir, const std::string& stem) {
  const fs::path bmp = dir / (stem + ".bmp");
  return fs::exists(bmp) ? bmp : dir / (stem + ".ico");
}

enum class Pick { Question, Exclaim, Stop, Info, Hour, Print, None, Answer };

struct Rule {
  const char* key;
  Pick pick;
};

// Tested in order; the first key found anywhere in the word wins.
constexpr Rule kBoxRules[] = {{"QUEST", Pick::Question}, {"EXCLA", Pick::Exclaim},
                              {"STOP", Pick::Stop},      {"INFO", Pick::Info},
                              {"HOUR", Pick::Hour},      {"PRINT", Pick::Print},
                              {"NONE", Pick::None},      {"ANSWER", Pick::Answer}};
constexpr Rule kBusyRules[] = {{"QUEST", Pick::Question}, {"EXCLA", Pick::Exclaim},
                               {"STOP", Pick::Stop},      {"INFO", Pick::Info},
                               {"NONE", Pick::None}};
constexpr Rule kPrintRules[] = {{"QUEST", Pick::Question}, {"EXCLA", Pick::Exclaim},
                                {"STOP", Pick::Stop},      {"INFO", Pick::Info},
                                {"HOUR", Pick::Hour},      {"PRINT", Pick::Print},
                                {"NONE", Pick::None}};

template <size_t N>
const Rule* match(const std::string& upper, const Rule (&rules)[N]) {
  for (const Rule& r : rules)
    if (upper.find(r.key) != std::string::npos) return &r;
  return nullptr;
}

// The printer picture by its plain name, found as the program's search path finds it: in the
// current folder, else in the program folder.
fs::path printer(const fs::path& progdir) {
  const fs::path plain = "printer.bmp";
  if (!fs::exists(plain) && fs::exists(progdir / plain)) return progdir / plain;
  return plain;
}

// The busy picture: the hourglass bitmap, else the animation by name without a test.
fs::path glass(const fs::path& progdir) {
  const fs::path bmp = progdir / "hourglass.bmp";
  return fs::exists(bmp) ? bmp : progdir / "hourglas.ani";
}
}  // namespace

fs::path hourglass_picture(const fs::path& progdir) {
  const fs::path pick = glass(progdir);
  return fs::exists(pick) ? pick : fs::path();
}

IconChoice choose_icon(std::string_view word, PictureUse use, const fs::path& progdir) {
  const std::string upper = text::upper(word);
  if (upper.empty()) {
    switch (use) {
      case PictureUse::MessageBox: return {bitmap_or_icon(progdir, "w95mbx02")};
      case PictureUse::Printing: return {printer(progdir)};
      case PictureUse::Processing: return {glass(progdir)};
    }
  }
  const Rule* rule = use == PictureUse::MessageBox ? match(upper, kBoxRules)
                     : use == PictureUse::Printing ? match(upper, kPrintRules)
                                                   : match(upper, kBusyRules);
  if (!rule) return {bitmap_or_icon(progdir, std::string(word))};
  switch (rule->pick) {
    case Pick::Question: return {bitmap_or_icon(progdir, "w95mbx02")};
    case Pick::Exclaim: return {bitmap_or_icon(progdir, "w95mbx03")};
    case Pick::Stop: return {bitmap_or_icon(progdir, "w95mbx01"), use == PictureUse::MessageBox};
    case Pick::Info: return {bitmap_or_icon(progdir, "w95mbx04")};
    case Pick::Answer: return {bitmap_or_icon(progdir, "w95mbx04"), true};
    case Pick::Hour: return {glass(progdir)};
    case Pick::Print: return {printer(progdir)};
    case Pick::None: return {};
  }
  return {};
}

}  // namespace vy::ui
