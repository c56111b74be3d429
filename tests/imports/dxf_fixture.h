// An engine of comm group 0 with the part types and tool definitions of the DXF tests, the
// test drawings (make_drawings.py) copied into drop folders, and the conversion run on them.
#pragma once

#include <filesystem>
#include <fstream>

#include "imports/dxfconvert.h"
#include "imports/dxfscan.h"
#include "imports/partimport.h"
#include "order_fixture.h"

namespace vy::imports::testing {

inline Value T(const std::string& s) { return Value::text(s); }
inline Value N(double d) { return Value::number(d); }

class DxfTest : public OrderImportTest {
 protected:
  DxfTest() { std::filesystem::create_directories(drop_); }

  link::vycomm& dxf_engine() {
    link::vycomm& e = engine_on();
    parts = std::make_shared<PartImport>();
    parts->settle = std::chrono::milliseconds(0);
    register_part_jobs(jobs, parts);
    scan = std::make_shared<DxfScan>();
    scan->settle = std::chrono::milliseconds(0);
    scan->handover_wait = std::chrono::milliseconds(0);
    register_dxf_jobs(jobs, scan);
    return e;
  }

  // The part type PANEL: offsets from the right end, y by the centre line, a print tool.
  void panel_type(const std::string& location, std::vector<std::pair<std::string, Value>> more = {}) {
    std::vector<std::pair<std::string, Value>> values{{"type", T("PANEL")}, {"location", T(location)},
                                                      {"reference", N(0)}, {"y_ref", N(1)}};
    for (auto& m : more) values.push_back(m);
    row("dxftypes", values);
    tool("PANEL", 1, {{"min_dia", N(0.49)}, {"max_dia", N(0.51)}, {"tool", N(10)}});
    tool("PANEL", 1, {{"min_dia", N(0.24)}, {"max_dia", N(0.26)}, {"tool", N(11)}});
    tool("PANEL", 2, {{"min_y", N(0)}, {"max_y", N(13)}, {"tool", N(20)}});
    tool("PANEL", 6, {{"tool", N(30)}});
  }
  void tool(const std::string& type, int rectype, std::vector<std::pair<std::string, Value>> more) {
    more.insert(more.begin(), {{"type", T(type)}, {"rectype", N(rectype)}});
    row("tool_def", more);
  }

  // Copies a test drawing into a folder under another name.
  void drawing(const std::string& fixture, const std::string& to) const {
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    std::filesystem::copy_file(VY_DRAWINGS "/" + fixture, to, std::filesystem::copy_options::overwrite_existing);
  }

  // One conversion run as the engine makes it.
  bool convert(link::vycomm& e, const std::string& pattern, int rule = 2, const std::string& type = "",
               bool print_tool = false) {
    DxfEnv env{e.program, e.settings, e.session, &e};
    env.settle = std::chrono::milliseconds(0);
    env.handover_wait = std::chrono::milliseconds(0);
    return dxf2patt(env, {pattern, rule, "", type, false, print_tool});
  }

  std::string partin() const { return read(data_ + "/PARTIN.DEL"); }
  std::string log() const { return read(data_ + "/DXFConvert.txt"); }

  std::string drop_ = data_ + "/drop/";
  std::shared_ptr<PartImport> parts;
  std::shared_ptr<DxfScan> scan;
};

}  // namespace vy::imports::testing
