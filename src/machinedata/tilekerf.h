// The tile-kerf tables of Vy270 controllers from level 3.29, kept in `tilekerf`: the download
// replaces the controller's table with the mirror or a named library (then made the mirror);
// the upload reads the whole table into a work set and replaces the mirror only when every row
// was read. Both run under the tile-kerf lock.
#pragma once

#include <string>

namespace vy::link {
class vycomm;
}

namespace vy::machinedata {

// A Vy270 model (the name as stored) at level 3.29 or more.
bool has_tile_kerf(const std::string& model, double level);

// "T" when sent; otherwise a message text: 10182 (not served), 10331 (lock refused or lost
// before the creates), 10197 (memory low), 10405 (stopped: the pending download stays) or
// 10406 (no rows: the pending download is dropped with one warning).
std::string update_tile_kerf(link::vycomm& engine, double machine, const std::string& library);
// "T" when the rows were read whole; otherwise 10177 (not served), 10331 (lock refused or
// lost) or 10332 (not completely read, or none held).
std::string get_tile_kerf(link::vycomm& engine, double machine);

}  // namespace vy::machinedata
