// Lines of the delimited import files, one row each, built from the values a test varies.
#pragma once

#include <string>

namespace vy::imports::testing {

// The columns of CoilIn.del (all text): action, coil, material, status, description, dates in
// and out, the five lengths, weight and price, then vendor data.
inline std::string coil(const std::string& key, const std::string& datein = "03/02/2026", const std::string& start = "2500",
                 const std::string& used = "0", const std::string& desc = "coil") {
  return "\"A\",\"" + key + "\",\"M1\",\"A\",\"" + desc + "\",\"" + datein + "\",\"\",\"" + start + "\",\"" + used +
         "\",\"0\",\"0\",\"0\",\"\",\"\",\"V1\"";
}
inline std::string customer(const std::string& key, const std::string& name = "Acme", const std::string& weight = "500") {
  return "\"A\",\"" + key + "\",\"" + name + "\",\"1 Main St\",\"\",\"Springfield\",\"IL\",\"62701\",\"\",\"\"," + weight +
         ",\"555\",\"a@b.c\"";
}
inline std::string material(const std::string& key, const std::string& gauge = "26", const std::string& width = "41.5",
                     const std::string& descript = "galv", const std::string& lb_ft = "1.2") {
  return "\"A\",\"" + key + "\"," + gauge + ",0.0179," + width + ",\"SILVER\",\"STEEL\",0,\"" + descript + "\"," + lb_ft +
         ",0.5,120,10,F,\"\"";
}
inline std::string pcode(const std::string& key, const std::string& machine = "1", const std::string& finwidth = "36",
                  const std::string& desc = "Panel") {
  return "\"A\"," + machine + ",\"" + key + "\",\"" + desc + "\"," + finwidth +
         ",1.5,F,12,T,\"BAY1\",\"DOCK1\",F,\"GRP\",5,10,100,\"TL\",\"SL\",\"CL\",\"AX\",\"Setup\"";
}
inline std::string bundle(const std::string& order, const std::string& number = "1", const std::string& date = "03/15/2026",
                   const std::string& message = "FIRST", const std::string& kit = "") {
  return "\"" + order + "\",\"" + kit + "\",\"M1\",\"P1\"," + number + ",\"" + message +
         "\",\"B1\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"ACME\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"" +
         date + "\",\"\",F";
}

// One operation of a PARTIN file: part, length, option, tool, reference, offset, permanent,
// macro, y offset, y reference.
inline std::string op(const std::string& part, const std::string& tool, const std::string& offset, const std::string& length = "100",
               const std::string& macro = "") {
  return "\"" + part + "\"," + length + ",\"R\"," + tool + ",0," + offset + ",F,\"" + macro + "\",0,0";
}

}  // namespace vy::imports::testing
