// What a plant may add to the imports through OrdMacro.ini, read as data only.
//
// Nothing an INI file names is loaded or run as code. The sort expression `ImportOrder` goes
// through the restricted form of the expression language (fields of the work table, pure
// functions, bounded in size and time). The custom reader `CustomImportProg` is taken by its
// name alone (no folder, no extension): an executable converter of that name in the folder
// "importers" of the program folder, started without a shell with the import file and an
// output file as its arguments and stopped at a time-out; it writes the rows as a delimited
// file of the work table's layout and exits with a reader result code. Where the import fills
// more tables (the order import's `bundlein`, the XML import's seven), the rows of each other
// table go in a file beside the output named after it ("<output>.bundlein"). "Proc File" and
// "Custom Proc" name procedures, which this system does not run; they are logged once.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "frame/program.h"
#include "platform/expr/expression.h"
#include "platform/table/session.h"

namespace vy::imports {

struct OrderMacros {
  std::string ImportOrder;
  std::string CustomImportProg;
  std::string ProcFile, CustomProc;
};

// The OrderinMacro section of OrdMacro.ini in the data folder (empty values when missing).
OrderMacros order_macros(const std::string& datadir);

// `word` (ORDER, OPTION, ACTION), as a whole name outside quotes and in any case, stands for
// the field of that name with an underscore; literals and longer names stay as they are.
std::string with_field(const std::string& expression, const std::string& word);

// One field expression of the old order layout: the key of section OrderinMacro, the `imp_ord`
// field whose value it takes the place of, and the expression, restricted.
struct FieldExpression {
  std::string key, field;
  expr::Expression expression;
};
// The macro file whose field expressions count: NoOrdMacro.ini when OrdMacro.ini names a
// "Proc File" (never loaded here), else OrdMacro.ini.
std::string field_macro_file(const std::string& datadir);
// Its field expressions over the area's fields. Throws XbaseError naming the key and the
// reason when one is refused (unknown or impure functions, too long).
std::vector<FieldExpression> field_expressions(const std::string& datadir, table::WorkArea& area);

// An OrdMacro.ini expression (`key` names it) over the area's fields, restricted; nullopt when
// it is empty or refused (an Error.txt block then says why, and it is not used).
std::optional<expr::Expression> macro_expression(const frame::Program& p, const std::string& key,
                                                 const std::string& text, table::WorkArea& area);
// The sort expression `ImportOrder`; refused, the rows keep the file's order.
inline std::optional<expr::Expression> sort_expression(const frame::Program& p, const std::string& text,
                                                       table::WorkArea& area) {
  return macro_expression(p, "ImportOrder", text, area);
}

class Extensions {
 public:
  // The converter's path for a `CustomImportProg` value; "" when there is none to run.
  static std::string converter_path(const frame::Program& p, const std::string& setting);
  // Another table the converter may fill, by its name.
  struct Output {
    std::string table;
    table::WorkArea* area;
  };
  // Runs it on `input` and reads its output into the area, and the files it wrote for `more`
  // into theirs (appended): a reader result code (3 when it could not be started or ran past the
  // time-out); the first fault of its files, nothing read after it.
  int run_converter(frame::Program& p, const std::string& path, const std::string& input, table::WorkArea& area,
                    const std::vector<Output>& more = {});
  // Logs once per program run that a procedure setting is not run.
  void note_procedures(const frame::Program& p, const OrderMacros& m);

  std::chrono::milliseconds timeout{60'000};

 private:
  bool noted_ = false;
};

}  // namespace vy::imports
