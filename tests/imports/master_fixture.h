// An engine of comm group 0 on a data folder made from the dictionary, for the master-data
// imports: import-file lines built from columns, tables read back row by row.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "imports/order_fixture.h"

namespace vy::imports::testing {

class MasterImportTest : public link::testing::EngineTest {
 protected:
  link::vycomm& engine_on() {
    link::vycomm& e = started();
    e.comm_run_type = "HIDDEN";
    return e;
  }
  void file(const std::string& name, const std::vector<std::string>& lines) const {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    std::ofstream(data_ + "/" + name, std::ios::binary) << text;
  }
  std::vector<Row> table(const std::string& name, const std::string& order = {}) const {
    return rows_of(data_ + "/" + name + ".dbf", order);
  }
  bool listed(const std::string& text) const {
    for (const std::string& l : engine->lstErrors())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

}  // namespace vy::imports::testing
