// The history file conversion of a rebuild: the history files of the controllers' last shift
// dates (and today's daily files) and the export tables brought to the layout of their
// templates, four families in a fixed order: production (`producti`: HISTORY/PRD files,
// `exptfile`, `webexport`), general (`genlhist`: GEN), SPC (`spcdata`: SPC) and log (`commlog`:
// LOG). Production files still in the old record layout are expanded (expandhist.h).
//
// A file is held exclusively from its read to its replacement and never altered in place: its
// rows are converted in memory and in the work table `temp` (left in the data folder), written
// to a new file beside it, put on the disk and renamed over it, so a kill at any moment leaves
// the old file or the converted one, whole. A file that is read-only, in use or not a table is
// left as it is, with an Error.txt block and one message per family. A full disk stops the
// conversion: its error is passed on, the copy it cut short and the work table gone. A value
// too large for its field is stored as the largest the field holds and each such value is
// logged with its file, row and field.
#pragma once

#include <string>
#include <vector>

#include "maintenance/env.h"

namespace vy::maintenance {

struct FamilyOutcome {
  bool ran = false;  // the template and some file of the family exist
  int converted = 0, skipped = 0;
};

// `CONVHIST`, `CONVGENHIST`, `CONVSPCHIST`, `CONVLOGHIST`.
FamilyOutcome convhist(Env& env);
FamilyOutcome convgenhist(Env& env);
FamilyOutcome convspchist(Env& env);
FamilyOutcome convloghist(Env& env);
// All four, in that order.
std::vector<FamilyOutcome> convert_history(Env& env);

}  // namespace vy::maintenance
