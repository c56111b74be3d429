// `xml2tabl`: reads one XML import file into the rows of the import tables (`XmlRows`).
//
// The file is read line by line, not parsed as XML: a line is recognised by fixed tag texts,
// attributes are taken by their position on the line, a value element counts only with both
// its tags on one line, and nothing is decoded ("&amp;" stays as it stands). Six sections may
// come in any order: CTL_ORDERS (orders with their bundles, materials, product profiles, items
// and punches), CTL_MATERIALS, CTL_PRODUCTS, CUSTOMERS, CTL_PUNCHING and COILS. Values carry
// over from record to record until a recognised start line resets its scope; a start line of a
// known record that is not recognised (an attribute missing or misspelt) marks that record
// invalid, so the lines up to the next recognised start of its kind write no row.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "frame/program.h"
#include "imports/xmlrows.h"

namespace vy::imports {

// Result codes (those of the delimited reader where they mean the same).
enum XmlCode : int {
  kXmlRead = 0,
  kXmlNoFile = 1,
  kXmlCannotOpen = 3,
  kXmlEmpty = 5,
  kXmlNoVersion = 7,
  kXmlNoSections = 8,
  kXmlUnpaired = 9,
};

// Reads `file` into `rows`. Unless `no_rename` the file first gets its working name "X" + 7
// digits + ".tmp" in its folder, which `file` then holds ("" after a failed rename). After a
// complete read the file is erased unless `keep` (or `no_rename`); a read-only file stays with
// message 901. A file whose first line is blank is left for the caller to move aside. The
// result is an XmlCode; with `number` false, 1 for a complete read and 0 otherwise.
int xml2tabl(frame::Program& p, std::string& file, bool keep, bool no_rename, XmlRows& rows, bool number = true);

// The same read of a file under its working name in steps, so that a long file is read over
// several ticks: each `step` goes on until the deadline and is true once the file is done,
// its XmlCode then in `code`; `shown` names the file in Error.txt. The rows stay the same
// throughout; a file refused by its checks (its version line, its sections) writes none.
class XmlRead {
 public:
  XmlRead(frame::Program& p, const std::string& file, const std::string& shown, XmlRows& rows);
  ~XmlRead();
  bool step(std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
  int code() const;
  // The records whose start line was not recognised (so nothing of them is imported), each
  // named with its line number, its element and what it lacks.
  std::vector<std::string> unread() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace vy::imports
