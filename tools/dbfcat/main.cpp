// dbfcat: prints a DBF table's structure or rows as tab-separated text.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/table/session.h"

namespace {

const char kUsage[] =
    "usage: dbfcat [options] TABLE\n"
    "Prints the rows of a DBF table as tab-separated text: first column '*' for a deleted row\n"
    "(else blank), then one column per field. Memo text is printed in full; tabs, line breaks\n"
    "and backslashes in text are written as \\t, \\n, \\r and \\\\; a null value prints as NULL.\n"
    "\n"
    "  -s, --structure     print the fields instead: name, type, width, decimals, flags\n"
    "                      (N = accepts null, B = binary), then the record count\n"
    "  -H, --header        print a first line with the field names\n"
    "  -o, --order TAG     rows in the order of the index tag TAG\n"
    "  -f, --filter EXPR   only rows for which the xBase expression EXPR is true\n"
    "  -h, --help          this text\n"
    "\n"
    "Exit status: 0 done, 1 bad usage, 2 the table could not be read (the message says why).\n";

std::string escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

std::string formatted(const vy::Value& v, const vy::table::FieldDef& f) {
  char buf[64];
  if (v.isNull()) return "NULL";
  switch (f.type) {
    case 'C':
    case 'V': {
      std::string_view s = v.asText();
      while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
      return escaped(s);
    }
    case 'M':
      return escaped(v.asText());
    case 'G':
    case 'W':
    case 'Q':
      return "<binary " + std::to_string(v.asText().size()) + " bytes>";
    case 'N':
    case 'F':
      std::snprintf(buf, sizeof buf, "%.*f", f.decimals, v.asNumber());
      return buf;
    case 'I':
      std::snprintf(buf, sizeof buf, "%.0f", v.asNumber());
      return buf;
    case 'B':
      std::snprintf(buf, sizeof buf, "%.15g", v.asNumber());
      return buf;
    case 'Y':
      std::snprintf(buf, sizeof buf, "%.4f", v.asNumber());
      return buf;
    case 'L':
      return v.asLogical() ? "T" : "F";
    case 'D':
    case 'T': {
      if (v.type() == 'D' ? v.asDate().empty() : v.asDateTime().empty()) return "";
      int y, m, d;
      v.asDate().toYmd(y, m, d);
      int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
      if (f.type == 'T') {
        int ms = v.asDateTime().ms;
        std::snprintf(buf + n, sizeof buf - n, " %02d:%02d:%02d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60);
      }
      return buf;
    }
    default:
      return escaped(v.asText());
  }
}

int run(const std::string& path, bool structure, bool header, const std::string& order, const std::string& filter) {
  vy::table::Session session;
  session.settings().deletedHidden = false;
  vy::table::UseOptions opts;
  opts.readOnly = true;
  opts.withoutIndex = order.empty();
  opts.alias = "DBFCAT";
  vy::table::WorkArea& area = session.use(path, opts);
  auto fields = area.table().fields();
  if (structure) {
    for (const auto& f : fields)
      std::cout << f.name << '\t' << f.type << '\t' << f.width << '\t' << f.decimals << '\t'
                << (f.nullable ? "N" : "") << (f.binary ? "B" : "") << '\n';
    std::cout << "records\t" << area.recordCount() << '\n';
    return 0;
  }
  if (header) {
    std::cout << "DELETED";
    for (const auto& f : fields) std::cout << '\t' << f.name;
    std::cout << '\n';
  }
  area.setOrder(order);
  area.setFilter(filter);
  std::string line;
  for (area.goTop(); !area.eof(); area.skip(1)) {
    line = area.isDeleted() ? "*" : " ";
    for (const auto& f : fields) line += '\t' + formatted(area.field(f.name), f);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool structure = false, header = false;
  std::string order, filter, path;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (a == "-s" || a == "--structure") {
      structure = true;
    } else if (a == "-H" || a == "--header") {
      header = true;
    } else if ((a == "-o" || a == "--order") && hasValue) {
      order = argv[++i];
    } else if ((a == "-f" || a == "--filter") && hasValue) {
      filter = argv[++i];
    } else if (!a.empty() && a[0] != '-' && path.empty()) {
      path = a;
    } else {
      std::cerr << "dbfcat: bad argument '" << a << "'\n" << kUsage;
      return 1;
    }
  }
  if (path.empty()) {
    std::cerr << kUsage;
    return 1;
  }
  try {
    return run(path, structure, header, order, filter);
  } catch (const vy::XbaseError& e) {
    std::cerr << "dbfcat: " << e.what() << " (error " << e.code() << ")\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "dbfcat: " << e.what() << '\n';
    return 2;
  }
}
