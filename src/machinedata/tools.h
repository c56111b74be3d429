// The controllers' tool tables kept in the table `tools`: the rows with an empty `Library`
// mirror what a controller holds; named libraries sit beside them. `get_tools` reads the whole
// table into a work set and replaces the mirror only when every tool was read; `update_tools`
// writes the mirror or a library into the controller and, after a library, makes the library
// the new mirror. Both run on the engine's thread under the tools lock.
#pragma once

#include <string>
#include <vector>

#include "machinedata/toolcmd.h"

namespace vy::link {
class vycomm;
}

namespace vy::machinedata {

// "T", or the text of message 10177 (not served), 10180 (lock refused) or 10179 (not
// completely read: the stored rows are left as they were). A pending tool download stays.
std::string get_tools(link::vycomm& engine, double machine);

// `library` blank (or the newest-instance code of a list pick) sends the mirror, any other
// text the library of that name. "T" when sent (or, for the mirror, when there is none);
// otherwise a message text: 10177, 10180, 10232 (mismatch, the pending download dropped),
// 10197 (memory low), 10392 (the download stopped; the pending download stays) or 10393
// (a library with no rows: nothing sent).
std::string update_tools(link::vycomm& engine, double machine, const std::string& library);

// A stored set against the controller: the first five characters of the models; differing
// major versions only for two "Vy1" models or majors both "2" or "3"; below level 3.24 no
// offset above 3500.
bool tools_compatible(const std::string& row_model, const std::string& row_version, const std::string& model,
                      const std::string& version, double level, const std::vector<Tool>& tools);

}  // namespace vy::machinedata
