/*
 * Reads and writes report layouts as tables with one row per object, and prepares the copy of a
 * layout that a print run uses. make_private_copy loads the layout into memory, adapts the printer
 * settings, texts and summary band, and writes the result under the new name. settings_text does
 * the printer part on the KEY=value lines of the layout's settings object. report_options looks at
 * which report files exist, and for a native layout at its summary band, to decide which print
 * options to offer. Objects are recognised by their objtype and objcode pair throughout.
 */
#include "editors/layout.h"

#include <filesystem>
#include <sstream>

#include "platform/table/session.h"
#include "platform/text/text.h"
#include "settings/settings.h"

namespace vy::editors {

namespace fs = std::filesystem;
using text::trim;
using text::upper;

// Old files at `path` go first, memo files included, so nothing of an earlier layout remains. The
// table is then created empty and opened exclusively to append the objects in vector order, the
// order read_layout gives them back in.
void write_layout(const std::string& path, const std::vector<LayoutObject>& objects) {
  remove_layout(path);
  table::Table::create(path,
                       {{"OBJTYPE", 'N', 2}, {"OBJCODE", 'N', 3}, {"EXPR", 'M'}, {"TAG", 'M'}, {"TAG2", 'M'},
                        {"PAGEBREAK", 'L'}, {"RESETPAGE", 'L'}, {"HEIGHT", 'N', 9, 3}, {"VPOS", 'N', 9, 3},
                        {"HPOS", 'N', 9, 3}},
                       {}, true);
  table::Session s;
  table::WorkArea& a = s.use(path, {.exclusive = true});
  for (const LayoutObject& o : objects)
    a.append({{"OBJTYPE", Value::number(o.objtype)}, {"OBJCODE", Value::number(o.objcode)},
              {"EXPR", Value::memo(o.expr)}, {"TAG", Value::memo(o.tag)}, {"TAG2", Value::memo(o.tag2)},
              {"PAGEBREAK", Value::logical(o.pagebreak)}, {"RESETPAGE", Value::logical(o.resetpage)},
              {"HEIGHT", Value::number(o.height)}, {"VPOS", Value::number(o.vpos)}, {"HPOS", Value::number(o.hpos)}});
}

std::vector<LayoutObject> read_layout(const std::string& path) {
  table::Session s;
  table::WorkArea& a = s.use(path, {.readOnly = true});
  std::vector<LayoutObject> out;
  // The values are matched to LayoutObject by position, so their order here must follow its member
  // order; order_list_layout depends on the same order.
  for (a.goTop(); !a.eof(); a.skip())
    out.push_back({static_cast<int>(a.field("OBJTYPE").asNumber()), static_cast<int>(a.field("OBJCODE").asNumber()),
                   a.field("EXPR").asText(), a.field("TAG").asText(), a.field("TAG2").asText(),
                   a.field("PAGEBREAK").asLogical(), a.field("RESETPAGE").asLogical(), a.field("HEIGHT").asNumber(),
                   a.field("VPOS").asNumber(), a.field("HPOS").asNumber()});
  return out;
}

namespace {

// Splits at line feeds, strips the carriage return of a CR LF pair and drops blank lines, so a
// setting may end either way.
std::vector<std::string> lines_of(const std::string& expr) {
  std::vector<std::string> out;
  std::istringstream in(expr);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// Only `s` is upper-cased, so `prefix` must already be in capitals.
bool starts(const std::string& s, const char* prefix) { return upper(s).rfind(prefix, 0) == 0; }

}  // namespace

// Rebuilds the settings line by line. With paper size 9, two copies and a printer other than the
// distiller, the lines ORIENTATION=0, PAPERSIZE=1, COPIES=1 become DRIVER=winspool, ORIENTATION=1,
// PAPERSIZE=9, COPIES=2. A paper size other than 5 or 9 to 11 leaves the layout's own PAPERSIZE
// line as it is.
std::string settings_text(const std::string& expr, const PrinterFacts& printer, int copies) {
  const bool distiller = upper(trim(printer.name)) == "ACROBAT DISTILLER";
  const bool a_size = printer.papersize >= 9 && printer.papersize <= 11;
  const bool paper_kept = printer.papersize == 5 || a_size;
  std::string kept;
  for (const std::string& line : lines_of(expr)) {
    std::string out;
    if (starts(line, "DRIVER=")) out = distiller ? "" : line;
    else if (starts(line, "ORIENTATION=")) out = a_size ? "ORIENTATION=1" : line;
    else if (starts(line, "PAPERSIZE=")) out = paper_kept ? "PAPERSIZE=" + std::to_string(printer.papersize) : line;
    else if (starts(line, "DEFAULTSOURCE=")) out = "DEFAULTSOURCE=" + std::to_string(printer.source);
    else if (starts(line, "COPIES=")) out = copies <= 1 ? line : "COPIES=" + std::to_string(copies);
    // A line that none of the five cases recognises leaves `out` empty and is dropped, as is the
    // DRIVER line for the distiller.
    if (!out.empty()) kept += out + "\r\n";
  }
  // Missing settings are looked for in the original text and put in front one after the other, so
  // DRIVER ends up first. PAPERSIZE and DEFAULTSOURCE are only replaced, not added when the layout
  // lacks them.
  const std::string u = upper(expr);
  if (u.find("ORIENTATION") == std::string::npos && a_size) kept = "ORIENTATION=1\r\n" + kept;
  if (u.find("COPIES=") == std::string::npos && copies > 1) kept = "COPIES=" + std::to_string(copies) + "\r\n" + kept;
  if (u.find("DRIVER") == std::string::npos && !distiller) kept = "DRIVER=winspool\r\n" + kept;
  return kept;
}

std::optional<int> setting_value(const std::string& expr, const std::string& key) {
  const std::string prefix = upper(key) + "=";
  for (const std::string& line : lines_of(expr))
    if (starts(line, prefix.c_str())) return std::atoi(line.c_str() + prefix.size());
  return std::nullopt;
}

ReportFiles report_files(const std::string& datadir, const std::string& report) {
  ReportFiles f;
  f.crystal = fs::exists(datadir + "CrystalRPTs/" + report + ".rpt");
  f.native = fs::exists(datadir + report + ".frx");
  // The layout with the X prefix is preferred for printing; without one the plain name is given,
  // whether or not its file exists.
  f.print_data = fs::exists(datadir + "X" + report + ".frx") ? "X" + report : report;
  return f;
}

ReportOptions report_options(Settings& settings, const std::string& datadir, const std::string& report,
                             const std::string& table, bool graphs, bool pagebreak) {
  ReportOptions o;
  // Only the exact text "T" switches an option on; `def` applies when the setting is not stored.
  auto on = [&settings](const char* key, const char* def) { return settings.get("PrintSettings", key, def) == "T"; };
  const ReportFiles f = report_files(datadir, report);
  // A crystal report takes precedence when both kinds exist. Each option is read only together
  // with setting its `shown` flag, so an option that does not apply keeps its default.
  if (f.crystal) {
    if (table.find(datadir) == std::string::npos) {
      o.printsumpage = on("PrintSumPage", "T");
      o.sumpage_shown = true;
    }
    // The colon added to the name keeps a mere beginning of a listed name from matching: "SPCC:"
    // is not in the list.
    if (graphs && std::string("SPCCAPST:SPCCTRL:").find(upper(report) + ":") == std::string::npos) {
      o.printnographs = on("PrintNoGraphs", "F");
      o.graphs_shown = true;
    }
    if (pagebreak) {
      o.nopagebreak = on("BreakOnPageOverflow", "F");
      o.pagebreak_shown = true;
    }
  } else if (f.native) {
    for (const LayoutObject& obj : read_layout(datadir + report + ".frx"))
      if (obj.objtype == 9 && obj.objcode == 8) {
        // Only the first summary band counts. With height 0 it has nothing to print, so no choice
        // is offered; make_private_copy suppresses the summary by setting the same height.
        if (obj.height != 0) {
          o.printsumpage = on("PrintSumPage", "T");
          o.sumpage_shown = true;
        }
        break;
      }
  }
  return o;
}

std::string private_copy_name(const std::string& print_data, const std::string& identity, long pid) {
  // The identity is "MACHINE # user"; either part may be empty.
  const size_t hash = identity.find('#');
  // Without a '#' the whole identity is the machine and the user stays empty. "PC 1 # ann" with
  // print data "orders" and pid 42 gives "orders-PC_1-ann-42" after the replacement below.
  std::string machine = trim(identity.substr(0, hash));
  std::string user = hash == std::string::npos ? std::string() : trim(identity.substr(hash + 1));
  std::string name = print_data + "-" + machine + "-" + user + "-" + std::to_string(pid);
  // Path separators would otherwise make folders out of the name. The cast keeps bytes above 127
  // from counting as negative, and so as control characters.
  for (char& c : name)
    if (c == '/' || c == '\\' || c == ' ' || static_cast<unsigned char>(c) < 32) c = '_';
  return name;
}

void make_private_copy(const CopyRequest& r) {
  std::vector<LayoutObject> objects = read_layout(r.layout);
  const std::string name = fs::path(r.layout).stem().string();
  // These layouts keep their summary band even when the summary page is switched off. The test
  // uses the source layout's file name, not the copy's, and is case-sensitive.
  const bool keeps_summary = name.find("opereff") != std::string::npos || name.find("summaryw") != std::string::npos ||
                             name.find("coilsumm") != std::string::npos;
  bool summary_seen = false;
  for (LayoutObject& o : objects) {
    if (o.objtype == 9 && o.objcode == 8 && !summary_seen) {
      summary_seen = true;
      // The band's row stays in the layout; it only loses its height and its page flags. Later
      // bands of the same kind are left alone.
      if (!r.printsumpage && !keeps_summary) {
        o.pagebreak = o.resetpage = false;
        o.height = 0;
      }
    }
    if (o.objtype == 5 && r.translate) o.expr = r.translate(trim(o.expr));
    if (o.objtype == 1 && o.objcode == 53) {
      o.expr = settings_text(o.expr, r.printer, r.copies);
      // `tag` and `tag2` are cleared together, and only when `tag` defines neither of the two
      // procedures.
      if (o.tag.find("PROCEDURE CloseTables") == std::string::npos &&
          o.tag.find("PROCEDURE OpenTables") == std::string::npos)
        o.tag.clear(), o.tag2.clear();
    }
  }
  write_layout(r.copy, objects);
}

// A built-in layout in LayoutObject's member order. Headings and fields share the horizontal
// positions 40, 170, 300 and 470, so a column moves only if both its entries change. The 1/53
// entry is the one settings_text adapts, and the 9/8 band's height of 60 makes the layout count as
// having a summary.
std::vector<LayoutObject> order_list_layout() {
  return {{1, 53, "DRIVER=winspool\r\nORIENTATION=0\r\nPAPERSIZE=1\r\nDEFAULTSOURCE=7\r\nCOPIES=1\r\n"},
          {9, 0, "", "", "", false, false, 70},
          {5, 0, "Order List", "", "", false, false, 0, 10, 40},
          {5, 0, "Order", "", "", false, false, 0, 45, 40},
          {5, 0, "Material", "", "", false, false, 0, 45, 170},
          {5, 0, "Customer", "", "", false, false, 0, 45, 300},
          {5, 0, "Feet", "", "", false, false, 0, 45, 470},
          {9, 4, "", "", "", false, false, 16},
          {8, 4, "ORDER", "", "", false, false, 0, 0, 40},
          {8, 4, "MATERIAL", "", "", false, false, 0, 0, 170},
          {8, 4, "CUSTNAME", "", "", false, false, 0, 0, 300},
          {8, 4, "FOOTAGE", "", "", false, false, 0, 0, 470},
          {9, 8, "", "", "", true, false, 60},
          {5, 8, "Report criteria: every order of the schedule", "", "", false, false, 0, 10, 40}};
}

void remove_layout(const std::string& path) {
  // The error code overload keeps remove from throwing, so a file that is not there is no failure;
  // `ec` is not looked at, and other failures pass silently too.
  std::error_code ec;
  fs::remove(path, ec);
  fs::remove(fs::path(path).replace_extension(".frt"), ec);
  fs::remove(fs::path(path).replace_extension(".fpt"), ec);
}

}  // namespace vy::editors
