// The coil inventory's columns and lookup settings, section "CoilVerify" of coil_verify.ini in
// the data folder; an absent file gives the defaults.
#pragma once

#include <string>

namespace vy {
class Settings;
}

namespace vy::sql {

struct CoilSetup {
  std::string coil_field = "INVCOIL", material_field = "MATERIAL";
  std::string status_field, lbft_field, remaining_field, branch_field, branch_name, heat_field, macro;
  // ":INVCOIL:MATERIAL:..." with the optional columns given, upper-cased, in the check's order.
  std::string required_columns() const;
};

CoilSetup read_coil_setup(const Settings& settings, const std::string& datadir);

}  // namespace vy::sql
