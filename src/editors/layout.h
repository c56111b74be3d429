// Native report layouts and the choices of a report request, without a window or a printer.
//
// A layout N is the table N.frx (its memo file N.fpt) of the data folder, or XN.frx in its place
// when that exists. Its rows are the layout's objects: the header (objtype 1, objcode 53)
// whose `expr` holds the printer settings as KEY=value lines, bands (objtype 9; objcode 0 the
// title, 4 the detail, 8 the summary, which is the report criteria page), fixed texts
// (objtype 5) and field expressions (objtype 8), each placed in the band `objcode` names at
// `vpos`/`hpos` (points from the band's top and the page's left).
//
// A run prints from a private copy of the layout made for it: the current printer's paper,
// paper source and copies in the header, the summary band taken out when the criteria page is
// not wanted, the fixed texts translated. The copy is made afresh for every run, named after
// the workstation, the user and the process, and deleted after the run.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vy {
class Settings;
}

namespace vy::editors {

struct LayoutObject {
  int objtype = 0, objcode = 0;
  std::string expr, tag, tag2;
  bool pagebreak = false, resetpage = false;
  double height = 0, vpos = 0, hpos = 0;
  friend bool operator==(const LayoutObject&, const LayoutObject&) = default;
};

void write_layout(const std::string& path, const std::vector<LayoutObject>& objects);
std::vector<LayoutObject> read_layout(const std::string& path);

// The printer a run prints on, in the printer codes layouts store: paper 1 letter, 5 legal,
// 9 A4, 10 A4 small, 11 A5; sources 1 upper ... 7 automatic ... 15 form source.
struct PrinterFacts {
  std::string name;
  int papersize = 0;
  int source = 0;
};

// The header's settings lines for this printer and number of copies.
std::string settings_text(const std::string& expr, const PrinterFacts& printer, int copies);
// The value of KEY in settings lines, or none.
std::optional<int> setting_value(const std::string& expr, const std::string& key);

// Which engine and file a report name runs.
struct ReportFiles {
  bool crystal = false;    // CrystalRPTs/N.rpt exists
  bool native = false;     // N.frx exists in the data folder
  std::string print_data;  // "XN" when XN.frx exists, else N
};
ReportFiles report_files(const std::string& datadir, const std::string& report);

// The option boxes of the request form.
struct ReportOptions {
  bool printsumpage = true, sumpage_shown = false;
  bool printnographs = true, graphs_shown = false;
  bool nopagebreak = true, pagebreak_shown = false;
};
ReportOptions report_options(Settings& settings, const std::string& datadir, const std::string& report,
                             const std::string& table, bool graphs, bool pagebreak);

// The name of this run's private copy of layout `print_data`: the workstation, the user and
// the process, so no two runs share one.
std::string private_copy_name(const std::string& print_data, const std::string& identity, long pid);

struct CopyRequest {
  std::string layout;  // the layout's file (.frx)
  std::string copy;    // the private copy's file (.frx)
  PrinterFacts printer;
  int copies = 1;
  bool printsumpage = true;
  std::function<std::string(const std::string&)> translate;  // none: English, no translation
};
// Makes the private copy (replacing one left behind); throws when the layout cannot be read.
void make_private_copy(const CopyRequest& r);
// The order list the suite delivers (orderlist.frx): each order with its material, customer
// and footage, and a criteria page.
std::vector<LayoutObject> order_list_layout();

// Deletes a copy with its memo file.
void remove_layout(const std::string& path);

}  // namespace vy::editors
