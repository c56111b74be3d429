// The coil label print (`Cmdprintcoil` Click): the coil's data as the label's sample, the
// engine's coil-label port probed for its printer kind, and the label written in ZPL or DPL.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "labels/fieldvalues.h"
#include "labels/samples.h"
#include "labels/writers.h"

namespace vy::link {
class vycomm;
class rs232;
}

namespace vy::labels {

// One port entry of a port object as the probe and the writers use it.
class RowPort : public LabelPort {
 public:
  RowPort(link::rs232& port, int row);
  void write(const std::string& bytes) override;
  std::string read(int ms) override;
  int lastError() const override;

 private:
  link::rs232& port_;
  int row_;
};

// The elements of the element table `file` (a `textlist`), each with the text it prints of `d`;
// none when `file` is not a table with the fields of `textlist`.
std::optional<std::vector<LabelElement>> elementList(const std::string& file, const Settings& s, const SampleData& d);

// Prints the label of `coil` on the coil port of `machine` (0: the group's coil port) from the
// element file `file` (empty: the engine's own list). True only when a label was written; a
// file that is not an element table (4134) or a label with an element that does not fit it
// (4135) is refused with its message before any of the label goes to the printer.
bool printcoillabel(link::vycomm& e, const std::string& coil, double machine, const std::string& file);

}  // namespace vy::labels
