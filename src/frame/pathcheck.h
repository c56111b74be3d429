// Drive and folder checks for paths the user or a setting gives (2 = usable, 0 = not).
//
// On this system an absolute path plays the part of a drive path: its first folder
// ("/srv/" of "/srv/data/x") is the "drive", and "//host/" is a server part. A path of any
// other form is refused with its message, unless quiet.
#pragma once

#include <string>

#include "frame/program.h"

namespace vy::frame {

// `DRVEXIST`: 2 when the drive part occurs (same case) in the program or data folder's
// text or is an existing folder; else message 707 (no drive part) or 708 and 0.
int DRVEXIST(const Program& p, const std::string& path, bool quiet = false);
// `PATHXIST`: 2 for an existing folder; a missing one gives message 710, or with
// `may_create` the question 711 whose "Yes" creates it; a path of no known form gives 709.
int PATHXIST(const std::string& path, bool may_create = false, bool quiet = false);

// `CheckAddHistDir`: makes the folder HISTORY of the data folder when it is missing.
void CheckAddHistDir(const Program& p);

// `OutProdErr`: the error routine of a step that writes into a folder that may be missing.
// An invalid path (202) sets the declared flag `gdirexist` false and shows message 10008;
// any other error is passed over.
void OutProdErr(Program& p, int code);

// The drive part DRVEXIST tests ("" when the path has none).
std::string drive_part(const std::string& path);
// The folder PATHXIST tests ("" when the path is of no known form).
std::string folder_part(const std::string& path);

}  // namespace vy::frame
