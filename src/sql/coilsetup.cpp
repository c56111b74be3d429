/*
 * Turns the coil inventory's settings into column names, then into the colon-delimited list that a
 * column check can take.
 */
#include "sql/coilsetup.h"

#include <filesystem>

#include "platform/text/text.h"
#include "settings/settings.h"

namespace vy::sql {

// Optional names left empty are skipped, so no "::" appears: the defaults with a status field
// "Stat" give ":INVCOIL:MATERIAL:STAT:". The heat field is not in the list.
std::string CoilSetup::required_columns() const {
  std::string out = ":" + text::upper(coil_field) + ":" + text::upper(material_field) + ":";
  for (const std::string* f : {&remaining_field, &status_field, &lbft_field, &branch_field})
    if (!f->empty()) out += text::upper(*f) + ":";
  return out;
}

CoilSetup read_coil_setup(const Settings& settings, const std::string& datadir) {
  CoilSetup s;
  const std::string file = datadir + "coil_verify.ini";
  // This return keeps the struct's initialisers, which repeat the two defaults passed below;
  // change both places together.
  if (!std::filesystem::exists(file)) return s;
  auto get = [&](const char* key, const std::string& def = {}) {
    return text::trim(settings.get("CoilVerify", key, def, "ini", file));
  };
  s.coil_field = get("Coil Number Field", "INVCOIL");
  s.material_field = get("Material Field", "MATERIAL");
  s.remaining_field = get("Length Remaining Field");
  s.status_field = get("Status Field");
  s.lbft_field = get("Lb per Ft Field");
  s.branch_field = get("Branch Field");
  s.branch_name = get("Branch Name");
  s.heat_field = get("Heat Number");
  s.macro = get("CoilNumberMacro");
  return s;
}

}  // namespace vy::sql
