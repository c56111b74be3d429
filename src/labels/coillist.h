// The coil label's element list (`textlist`): the configured coil label of the library, taken
// apart once per configuration load into one row per printable element, in a temporary table
// whose name the engine keeps in `coillabelfile` for the label printing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "labels/catalogue.h"
#include "platform/table/dbf.h"

namespace vy::link {
class vycomm;
}

namespace vy::labels {

// The fields of `textlist`.
const std::vector<table::FieldDef>& textlistFields();

// The coil label of the library: its message (fixed up), length and printer settings.
struct CoilLabelDef {
  std::string message, printName, globalFont;
  double length = 0;
};
// The library row of tag type "COIL" whose name matches trimmed and without regard to case.
std::optional<CoilLabelDef> findCoilLabel(const std::string& defprintPath, const std::string& name);

// Builds the list into a new table at `path` (with its tags macname, sequence and maccode).
void buildTextlist(const std::string& path, const Catalogue& c, const CoilLabelDef& label);

// `createlabeltable`: true when the list was built; false, with `coillabelname` emptied, when
// the library lacks the label, or with message 4115 when the list cannot be created.
bool createlabeltable(link::vycomm& e);

}  // namespace vy::labels
