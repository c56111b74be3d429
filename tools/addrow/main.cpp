// addrow: appends one row to a table, keeping its index tags, e.g. a controller to poll:
//   addrow poll.dbf machine=1 active=T machdesc="Line 1" commname=LINE1
// Values are read by the field's type: numbers, T/F for logicals, yyyymmdd for dates.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/expr/error.h"
#include "platform/table/session.h"
#include "platform/text/text.h"

namespace {

vy::Value typed(char type, const std::string& text) {
  switch (type) {
    case 'N': case 'F': case 'I': case 'B': case 'Y': return vy::Value::number(std::strtod(text.c_str(), nullptr));
    case 'L': return vy::Value::logical(vy::text::upper(text) == "T" || vy::text::upper(text) == "TRUE");
    case 'D': {
      if (text.size() != 8) return vy::Value::date({});
      return vy::Value::date(vy::Date::fromYmd(std::stoi(text.substr(0, 4)), std::stoi(text.substr(4, 2)),
                                               std::stoi(text.substr(6, 2))));
    }
    default: return vy::Value::text(text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: addrow TABLE.dbf FIELD=VALUE...\n";
    return 1;
  }
  try {
    vy::table::Session session;
    vy::table::WorkArea& area = session.use(argv[1]);
    std::vector<std::pair<std::string, vy::Value>> values;
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      const size_t eq = arg.find('=');
      if (eq == std::string::npos) throw std::invalid_argument("not FIELD=VALUE: " + arg);
      const std::string field = vy::text::upper(arg.substr(0, eq));
      char type = 0;
      for (const vy::table::FieldDef& f : area.table().fields())
        if (f.name == field) type = f.type;
      if (!type) throw std::invalid_argument("no field " + field + " in " + argv[1]);
      values.emplace_back(field, typed(type, arg.substr(eq + 1)));
    }
    area.append(values);
  } catch (const std::exception& e) {
    std::cerr << "addrow: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
