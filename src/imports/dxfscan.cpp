/*
 * Scans the drop folders of the drawing types and hands their DXF files to the conversion,
 * followed by the import of the part file. Each folder must lie inside the configured drawing
 * roots, and a refused one is logged and shown once. processingdxf keeps a second scan from
 * starting while one runs. The session's work area and the activity text are put back at the end,
 * since the scan changes them on its way.
 */
#include "imports/dxfscan.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "frame/folder.h"
#include "imports/dxfconvert.h"
#include "imports/importfiles.h"
#include "link/vycomm.h"
#include "platform/ini/ini.h"
#include "platform/nolink/nolink.h"
#include "platform/text/text.h"

namespace vy::imports {

namespace fs = std::filesystem;
using text::trim;
using text::upper;

namespace {

struct DropFolder {
  std::string type, location;
  bool assgpart = false;
};

// Copies the rows out first, so that no table walk is open while the conversions run in the same
// session.
std::vector<DropFolder> drop_folders(link::vycomm& e) {
  std::vector<DropFolder> out;
  dxf::each_row(e.program, e.session, "dxftypes", [&](table::WorkArea& a) {
    out.push_back({trim(a.field("type").asText()), text::rtrim(a.field("location").asText()), a.field("assgpart").asLogical()});
  });
  return out;
}

// Is `path` the folder `root` or inside it, component by component?
bool under(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the trailing "/" of a root
    // Whole components are compared, so /data/dxf2 does not count as inside /data/dxf, as it would
    // by a plain text prefix.
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

// Both sides are made canonical first, so that links and ".." steps are resolved before the
// comparison. A folder that cannot be resolved is refused, and a root that cannot be resolved is
// passed over.
bool inside_drawing_roots(const std::string& folder, const std::string& roots, const std::string& datadir) {
  std::error_code ec;
  const fs::path where = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  // The data folder stands in only for a blank setting; a list of nothing but semicolons has no
  // roots and refuses every folder.
  std::string list = trim(roots).empty() ? datadir : roots;
  std::replace(list.begin(), list.end(), '\\', '/');
  // The last root has no semicolon after it: end becomes the list's size, start moves one past it,
  // and the loop stops.
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    const std::string root = trim(list.substr(start, end - start));
    start = end + 1;
    if (root.empty()) continue;
    const fs::path r = fs::weakly_canonical(root, ec);
    if (!ec && under(where, r)) return true;
  }
  return false;
}

bool DxfScan::inside_roots(link::vycomm& e, const std::string& folder) {
  const std::string roots = ini::read(ini::resolve(e.program.datadir + "vywin.ini"), "DXF Files", "Drawing Folders").value_or("");
  if (inside_drawing_roots(folder, roots, e.program.datadir)) return true;
  // insert reports whether the folder is new to the set, which keeps repeated scans from logging
  // the same warning again.
  if (refused_.insert(folder).second) {
    const std::string text = "The drawing folder " + folder +
                             " lies outside the drawing folders (key \"Drawing Folders\" of section \"DXF Files\" in vywin.ini;"
                             " the data folder when it is not set) and is not scanned.";
    nolink::append(frame::resolve(e.program.datadir, kDxfLog), "\r\r" + text);
    e.display_message("Warning", text);
  }
  return false;
}

bool DxfScan::process_dxf_files(link::vycomm& e) {
  if (e.commgroup != "0") return true;
  // A job started from within the scan may lead back here; false tells that nothing was done.
  if (processingdxf) return false;
  const std::vector<DropFolder> folders = drop_folders(e);
  if (folders.empty()) return true;
  processingdxf = true;
  // Clears the flag on every way out, exceptions included; a flag left set would block all later
  // scans.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{processingdxf};
  const std::string kept = e.activity();
  table::WorkArea* caller = e.session.current();
  DxfEnv env{e.program, e.settings, e.session, &e};
  env.settle = settle;
  env.handover_wait = handover_wait;
  const std::string partin = trim(e.cfg.DXFPartInFile).empty() ? "PartIn.Del" : trim(e.cfg.DXFPartInFile);
  bool first = true;
  // Converts one pattern and then imports the part file when dxf2patt returns false. Before the
  // first conversion of a scan it also imports a part file that is already there.
  const auto convert = [&](const std::string& pattern, const DropFolder& f) {
    // A part file handed over by a run that a kill cut short before it deleted its drawings
    // is imported before they are converted again, so that a part's rows never stand in it
    // twice in a row (which would make one part of both).
    if (std::exchange(first, false) && !matching_files(partin, e.program.datadir).empty())
      e.jobs.run(e, "parse_partin_file", {e.cfg.DXFPartInFile, "T", "T"});
    if (dxf2patt(env, {pattern, f.assgpart ? 1 : 2, "", f.type}) == false)
      e.jobs.run(e, "parse_partin_file", {e.cfg.DXFPartInFile, "T", "T"});
  };
  for (const DropFolder& f : folders) {
    if (trim(f.location).empty()) continue;
    const std::string folder = dxf::drop_folder(f.location);
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) entries.push_back(entry);
    // The order keeps a folder that is unreadable or empty from raising the warning about the
    // roots.
    if (ec || entries.empty() || !inside_roots(e, folder)) continue;
    e.updatevalue("Reading Auto DXF File Directory(s) " + f.location);
    // A directory is listed in no fixed order, so sorting makes the conversions run in the same
    // order each time.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
    std::vector<std::string> subfolders;
    bool drawings = false;
    for (const fs::directory_entry& entry : entries) {
      const std::string name = entry.path().filename().string();
      if (entry.is_directory(ec)) {
        const std::string sub = folder + name + "/";
        // Checked again for the subfolder, because a link inside an accepted folder can lead
        // outside the roots.
        if (!matching_files(sub + "*.dxf", e.program.datadir).empty() && inside_roots(e, sub)) subfolders.push_back(sub);
      } else if (upper(name).find(".DXF") != std::string::npos) {
        drawings = true;
      }
    }
    for (const std::string& sub : subfolders) convert(sub + "*.dxf", f);
    // The folder's own drawings are converted only in a scan that finds no subfolder with
    // drawings.
    if (subfolders.empty() && drawings) convert(folder + "*.dxf", f);
  }
  if (env.left_unsettled) e.pending.LookForFiles = true;  // the next tick takes them once written
  // The conversions may have selected another work area, and the caller goes on with its own.
  if (caller) e.session.select(caller->number());
  e.restorevalue(kept);
  return true;
}

void register_dxf_jobs(link::JobRegistry& jobs, std::shared_ptr<DxfScan> scan) {
  // The job holds a share of the scan, so the running flag and the refused folders last from one
  // run to the next.
  jobs.add("process_dxf_files", [scan](link::vycomm& e, const link::JobArgs&) { return scan->process_dxf_files(e); });
}

}  // namespace vy::imports
