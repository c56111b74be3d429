// An engine over a data folder made from the delivered dictionary, with a history file made
// from the production template, for the export and matching tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "link/engine_fixture.h"
#include "link/exportbuffer.h"
#include "production/exportline.h"

namespace vy::production::testing {

namespace fs = std::filesystem;
using link::testing::at;
using Values = std::vector<std::pair<std::string, Value>>;

class ProductionTest : public link::testing::EngineTest {
 protected:
  // The history file `HistFile` in the engine's session, one row appended, that row current.
  table::WorkArea& history_row(const Values& values) {
    if (!session.find("histfile")) {
      fs::create_directories(data_ + "/HISTORY");
      const std::string path = data_ + "/HISTORY/PRD202603101.DBF";
      if (!fs::exists(path)) fs::copy_file(data_ + "/producti.dbf", path);
      session.use(path, {.alias = "HISTFILE"});
    }
    table::WorkArea& h = session.select("histfile");
    h.append(values);
    h.goBottom();
    return h;
  }
  // Rows of a table of the data folder, each as the text of the named fields.
  std::vector<std::string> rows(const std::string& table, const std::vector<std::string>& names) {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/" + table);
    std::vector<std::string> out;
    for (a.goTop(); !a.eof(); a.skip()) {
      std::string r;
      for (size_t i = 0; i < names.size(); ++i) r += (i ? "|" : "") + text::trim(expr::valueText(a.field(names[i])));
      out.push_back(r);
    }
    return out;
  }
  int prodout() {
    const int fd = link::open_export_buffer(data_ + "/ProdOut.buf");
    fds_.push_back(fd);
    return fd;
  }
  ~ProductionTest() override {
    for (int fd : fds_) link::close_export_buffer(fd);
  }

  std::vector<int> fds_;
};

}  // namespace vy::production::testing
