// The order import's engine fixture, for the master-data imports: import files written from
// their lines.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "imports/order_fixture.h"

namespace vy::imports::testing {

class MasterImportTest : public OrderImportTest {
 protected:
  void file(const std::string& name, const std::vector<std::string>& lines) const {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    std::ofstream(data_ + "/" + name, std::ios::binary) << text;
  }
};

}  // namespace vy::imports::testing
