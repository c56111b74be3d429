// `dxf2patt`: DXF drawings of flat punched parts become part rows for the controllers.
//
// One run converts the drawings matching one file pattern (sorted by name): each drawing's
// part type (given, or the `dxftypes` row whose folder is the drawing's), its outline (the
// LINEs on layers "SHAPE*"), moved to the origin and turned by its key line into the part's
// frame, its part number, its punches (dxfpunch.h), a report in DXFConvert.txt of the data
// folder, and the rows of every sound drawing before the first with errors handed over as one
// part-in file (`exporttocomm`). Drawings are taken only once they stand unchanged. Once the
// hand-over is done, converted drawings are deleted and the others renamed to ".DXB"; a
// drawing that changed meanwhile, and a file of the new name, are never touched. The work
// tables are the run's own, in memory.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "frame/program.h"
#include "imports/dxfreader.h"
#include "platform/table/session.h"
#include "settings/settings.h"

namespace vy::link {
class vycomm;
}

namespace vy::imports {

inline const std::string kDxfLog = "DXFConvert.txt";

struct DxfEnv {
  frame::Program& program;
  Settings& settings;
  table::Session& session;
  // The engine flag: warnings go to this engine's message list. Without one the run is
  // interactive: message boxes through the prompt and `progress` for the progress window.
  link::vycomm* engine = nullptr;
  std::function<void(const std::string& text)> progress;  // "" closes the window
  std::chrono::milliseconds settle{2000};                 // a drawing must stand unchanged so long
  std::chrono::milliseconds handover_wait{1000};
  bool left_unsettled = false;  // set by a run that passed over a drawing still being written
};

struct DxfArgs {
  std::string pattern;  // folder + file-name pattern
  int rule = 2;         // 1: the part number from the folder and file names
  std::string part_num, part_type;
  bool permanent = false, print_tool = false;
};

// True when no drawing was found, a drawing had errors or the hand-over failed.
bool dxf2patt(DxfEnv& env, const DxfArgs& args);

namespace dxf {

// The orientation of a drawing found by its key line.
struct Orientation {
  int rotation = 0;  // 0, 90, 180, 270
  bool flipped = false, key_found = false;
  double length = 0, width = 0;
};

// Moves the drawing so that its outline starts at (0, 0) and brings every line and circle
// into the part's frame: afterwards the key line runs from x = 0 to x = the length at
// y = `key` (when the part is `nominal_width` wide).
Orientation orient(Drawing& d, double nominal_width, double key);

// The part number of rule 1: "079 12345 678" from folder "079" and file "12345678.dxf".
std::string folder_part_number(const std::string& path);

// A drop folder of `dxftypes` as a path: backslashes read as "/", one "/" at the end.
std::string drop_folder(const std::string& location);

// Calls `row` with each row of the shared table `name` not marked deleted, in record order.
void each_row(frame::Program& program, table::Session& session, const std::string& name,
              const std::function<void(table::WorkArea&)>& row);

}  // namespace dxf

}  // namespace vy::imports
