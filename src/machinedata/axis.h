// The controllers' axis tables kept in `ctrlaxis`: `update_axis` writes the mirror or a named
// library into a multi-axis controller (after a level check of the stored rows) and, after a
// library, makes the library the new mirror; `get_axis` reads the whole table into a work set
// and replaces the mirror only when every axis was read. Both run under the axis lock.
#pragma once

#include <string>

namespace vy::link {
class vycomm;
}

namespace vy::machinedata {

// `library` blank sends the mirror. "T" when sent (or nothing to send); otherwise a message
// text: 10182 (not served), 10280 (rows too new for the firmware), 10216 (lock refused or
// lost), 10197 (memory low) or 10404 (stopped: the pending download stays).
std::string update_axis(link::vycomm& engine, double machine, const std::string& library);
// "T" when the axes were read whole; otherwise 10177 (not served), 10216 (lock refused or
// lost) or 10218 (not completely read, or none held).
std::string get_axis(link::vycomm& engine, double machine);

}  // namespace vy::machinedata
