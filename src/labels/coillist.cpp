/*
 * Scans the print definitions for the configured coil label, parses its message into rows, and
 * walks each row with convertmacro, handing every step to link::macrospecial together with the
 * open list. The order is fixed: createlabeltable looks the label up first, then names a temporary
 * file, builds the list there, and stores the path in the engine after the build has succeeded.
 * The MacroContext and host are made anew for each row, so nothing but the table itself carries
 * over between rows.
 */
#include "labels/coillist.h"

#include <filesystem>
#include <optional>

#include "frame/ids.h"
#include "frame/prompt.h"
#include "frame/texts.h"
#include "labels/convert.h"
#include "labels/marked.h"
#include "labels/parse.h"
#include "link/labelrows.h"
#include "link/vycomm.h"
#include "platform/expr/format.h"
#include "platform/table/session.h"
#include "platform/table/table.h"
#include "platform/text/text.h"

namespace vy::labels {

const std::vector<table::FieldDef>& textlistFields() {
  static const std::vector<table::FieldDef> kFields = {
      {"MACNAME", 'C', 30},   {"MACCODE", 'C', 3},   {"SELECTOR", 'C', 6},  {"SEQUENCE", 'N', 2},
      {"POSWIDTH", 'C', 3},   {"FLENGTH", 'C', 3},   {"LFORMAT", 'C', 1},   {"PRINTTXT", 'C', 50},
      {"LABLRECN", 'N', 5},   {"XCOORD", 'N', 6, 3}, {"YCOORD", 'N', 6, 3}, {"FONT", 'C', 2},
      {"SIZE", 'N', 2},       {"H_MUL", 'N', 3},     {"V_MUL", 'N', 3},     {"BC_HIEGHT", 'N', 6, 3},
      {"ROTATION", 'C', 4},   {"SAMPDATA", 'C', 250}};
  return kFields;
}

// Reads the table by record number and skips deleted records. The name is compared trimmed and in
// upper case on both sides, so " coil a" finds "COIL A". The result is empty when no row matches;
// a label whose rows hold no suitable message comes back with an empty one.
std::optional<CoilLabelDef> findCoilLabel(const std::string& defprintPath, const std::string& name) {
  auto def = table::Table::open(defprintPath, {.readOnly = true});
  const std::string want = text::upper(text::trim(name));
  std::string rec;
  auto field = [&](const char* f) { return def->value(rec, def->fieldIndex(f)); };
  auto trimmed = [&](const char* f) { return text::trim(field(f).asText()); };
  std::optional<CoilLabelDef> found;
  for (uint32_t n = 1; n <= def->recordCount(); ++n) {
    if (!def->read(n, rec) || table::Table::deleted(rec)) continue;
    if (text::upper(trimmed("TAGTYPE")) != "COIL" || text::upper(trimmed("MSG_LIB")) != want) continue;
    if (!found)  // the label's first row gives its settings, as the library import does
      found = CoilLabelDef{{}, trimmed("PRINTNAME"), trimmed("GLOBALFONT"), field("LABLLENGTH").asNumber()};
    // Unlike the settings, the message comes from the last matching row that is not controller
    // based and has the selector COIL, because each such row overwrites it.
    if (trimmed("BASED") != "CONTROLLER" && trimmed("SELECTOR") == "COIL") found->message = lablfix(field("PRIN_MSG").asText());
  }
  return found;
}

void buildTextlist(const std::string& path, const Catalogue& c, const CoilLabelDef& label) {
  table::Table::create(path, textlistFields(), {}, true);
  {
    // The inner block closes this exclusive handle before the session below opens the same file
    // exclusively.
    auto t = table::Table::open(path, {.exclusive = true});
    t->createTag("MACNAME", "MACNAME");
    t->createTag("SEQUENCE", "SEQUENCE");
    t->createTag("MACCODE", "MACCODE");
  }
  table::Session session;
  table::WorkArea& list = session.use(path, {.alias = "textlist", .exclusive = true});
  list.setOrder("SEQUENCE");
  const ParsedLabel parsed = parseLabel(label.message, label.printName, label.globalFont);
  uint32_t recno = 0;
  for (const LabelRow& r : parsed.rows) {
    // Counted before the blank check, so a skipped blank row still uses up its number and the rows
    // after it keep their position in the parsed label.
    ++recno;
    const std::string text = text::trim(r.text);
    if (text.empty()) continue;
    link::MacroContext ctx;
    ctx.row = {recno, r.xcoord, r.ycoord, r.font, r.size, r.h_mul, r.v_mul, r.bc_hieght,
               expr::strText(r.rotation, 3) + "\xB0", "COIL"};
    ctx.message = text;
    MacroHost host;
    ctx.splitconcatenated = [&c](const std::string& m) { return splitconcatenated(c, m); };
    // Captures host by reference because host gets its body only afterwards. A second pass started
    // during step D therefore runs through the same host and context.
    ctx.second_pass = [&c, &host](const std::string& m) { convertmacro(c, m, true, host); };
    host = [&](char step, MacroStep& s) {
      // Step D passes on the trailing plain text, step G no literal at all, and the other steps
      // the current piece.
      ctx.literal = step == 'D' ? s.pending : step == 'G' ? std::string() : s.piece;
      ctx.converted = s.display;
      ctx.pieces = s.count;
      const MacroElement& e = s.element;
      ctx.macro = {e.code, e.caption, e.poswidth, e.length, e.format, e.sampdata};
      link::macrospecial(list, std::string(1, step), ctx);
      if (step == 'G') s.element.caption = ctx.macro.name;
    };
    convertmacro(c, text, false, host);
  }
}

bool createlabeltable(link::vycomm& e) {
  const auto label = findCoilLabel(e.program.datadir + "defprint.dbf", e.cfg.coillabelname);
  if (!label) {
    e.cfg.coillabelname.clear();
    return false;
  }
  e.labellength = label->length;
  std::string path;
  try {
    path = frame::tempfilename(e.program, "dbf");
    buildTextlist(path, e.availmacros, *label);
  } catch (const std::exception&) {
    // The error codes keep a failed removal from throwing out of this handler. An empty path means
    // that no file name was obtained, so there is nothing to remove.
    std::error_code ec;
    if (!path.empty()) {
      std::filesystem::remove(path, ec);
      std::filesystem::remove(std::filesystem::path(path).replace_extension(".cdx"), ec);
    }
    if (e.comm_run_type == "HIDDEN") e.display_message("Warning", frame::translatemessage(4115));
    else frame::ask_message(4115, {}, "stop", {"Ok"});
    return false;
  }
  e.coillabelfile = path;
  return true;
}

}  // namespace vy::labels
