// `process_dxf_files`: the engine's scan of the drawing drop folders that the part types of
// `dxftypes` name. Each folder holding drawings (or each of its sub-folders holding drawings,
// which then come first) is converted by one `dxf2patt` run, and after a run without errors
// the part import reads the handed-over part file at once, so the parts arrive in the same
// tick; a part file still waiting (handed over by a run a kill cut short) is read before the
// first conversion. Only folders inside the configured drawing roots (key "Drawing Folders" of section
// "DXF Files", folders separated by ";"; the data folder when none is set) are touched; another
// is refused with a line in DXFConvert.txt and a warning, once. Comm group '0' only.
#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "link/jobs.h"

namespace vy::link {
class vycomm;
}

namespace vy::imports {

class DxfScan {
 public:
  // False when it returned at once because a scan is under way.
  bool process_dxf_files(link::vycomm& e);

  bool processingdxf = false;
  std::chrono::milliseconds settle{2000};
  std::chrono::milliseconds handover_wait{1000};

 private:
  bool inside_roots(link::vycomm& e, const std::string& folder);
  std::set<std::string> refused_;  // folders already reported outside the roots
};

// True when `folder` lies inside one of `roots` (symbolic links resolved).
bool inside_drawing_roots(const std::string& folder, const std::string& roots, const std::string& datadir);

// "process_dxf_files" into the registry.
void register_dxf_jobs(link::JobRegistry& jobs, std::shared_ptr<DxfScan> scan);

}  // namespace vy::imports
