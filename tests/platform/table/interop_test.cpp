// Files written by the engine are read by python3-dbf and the other way round, with equal values.
#include <cstdio>
#include <sstream>

#include "platform/table/session.h"
#include "table_fixture.h"

namespace vy::table {
namespace {

using InteropTest = testing::TempDir;

const std::string kScript = std::string(VY_SOURCE_DIR) + "/tests/platform/table/interop.py";

std::string run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int rc = ::pclose(p);
  if (status) *status = rc;
  return out;
}

// The same canonical form as interop.py's canon().
std::string canon(const Value& v) {
  char buf[64];
  if (v.isNull()) return "NULL";
  if (v.type() == 'L') return v.asLogical() ? "T" : "F";
  if (v.isNumeric()) {
    std::snprintf(buf, sizeof buf, "%.10g", v.asNumber());
    return buf;
  }
  if (v.type() == 'D' || v.type() == 'T') {
    if (v.asDate().empty()) return "";
    int y, m, d;
    v.asDate().toYmd(y, m, d);
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    int ms = v.asDateTime().ms;
    if (v.type() == 'T')
      std::snprintf(buf + n, sizeof buf - n, " %02d:%02d:%02d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60);
    return buf;
  }
  std::string s = v.asText();
  while (!s.empty() && s.back() == ' ') s.pop_back();
  std::string out;
  for (char c : s) out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
  return out;
}

std::string engineDump(const std::string& path) {
  Session s;
  s.settings().deletedHidden = false;
  WorkArea& a = s.use(path, {.readOnly = true});
  std::string out;
  for (a.goTop(); !a.eof(); a.skip()) {
    out += a.isDeleted() ? "*" : " ";
    for (const auto& f : a.table().fields()) out += "\t" + canon(a.field(f.name));
    out += "\n";
  }
  return out;
}

std::string pythonDump(const std::string& path) {
  int rc = 0;
  std::string out = run("/usr/bin/python3 " + kScript + " dump " + path, &rc);
  EXPECT_EQ(rc, 0) << path;
  return out;
}

TEST_F(InteropTest, EngineAndDbfcatReadTablesWrittenByPython) {
  int rc = 0;
  run("/usr/bin/python3 " + kScript + " make " + dir, &rc);
  ASSERT_EQ(rc, 0);
  for (const char* kind : {"db3", "fp", "vfp"}) {
    std::string p = path(std::string(kind) + ".dbf");
    std::string expected = pythonDump(p);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 2) << kind;
    EXPECT_EQ(engineDump(p), expected) << kind;
  }
  std::string dbfcat = std::string(VY_BINARY_DIR) + "/tools/dbfcat/dbfcat ";
  EXPECT_EQ(run(dbfcat + path("vfp.dbf")),
            " \tabc\t12.50\t2020-01-02\tT\tmemo one\t-7\t2.25\t12.3456\t2021-03-04 05:06:07\tNULL\n"
            "*\tzz\t1.00\t2000-02-29\tF\tm2\t2147483646\t-0.5\t-1.5000\t1999-01-01 23:59:59\t42\n");
  EXPECT_EQ(run(dbfcat + path("db3.dbf")),
            " \tabc\t12.50\t2020-01-02\tT\tmemo one\n"
            "*\tx\xe9y\t-3.00\t1999-12-31\tF\tsecond\\r\\nline\n");
  EXPECT_EQ(run(dbfcat + "-f \"qty > 0\" " + path("fp.dbf")), " \tabc\t12.50\t0.125\t2020-01-02\tT\tmemo one\n");
}

TEST_F(InteropTest, PythonReadsTablesWrittenByTheEngine) {
  const std::vector<FieldDef> classic = {{"NAME", 'C', 12}, {"QTY", 'N', 9, 3}, {"BORN", 'D'}, {"OK", 'L'}, {"NOTE", 'M'}};
  // python3-dbf finds a field's null bit by the field's position, so the nullable fields come
  // first, where that position and the bit agree.
  std::vector<FieldDef> vfp = {{"OPT", 'N', 6, 1, true}, {"OPTC", 'C', 5, 0, true}};
  vfp.insert(vfp.end(), classic.begin(), classic.end());
  for (FieldDef f : std::vector<FieldDef>{{"CNT", 'I'}, {"DBL", 'B', 8, 2}, {"CASH", 'Y'}, {"TS", 'T'}, {"RATIO", 'F', 10, 4}})
    vfp.push_back(f);
  struct Case {
    const char* file;
    TableFormat format;
    const std::vector<FieldDef>& fields;
  };
  for (const Case& c : {Case{"e3.dbf", TableFormat::DBase3, classic}, Case{"e2.dbf", TableFormat::FoxPro2, classic},
                        Case{"evfp.dbf", TableFormat::VisualFoxPro, vfp}}) {
    std::string p = path(c.file);
    Table::create(p, c.fields, {c.format});
    {
      Session s;
      WorkArea& a = s.use(p);
      bool isVfp = c.format == TableFormat::VisualFoxPro;
      for (int i = 0; i < 3; ++i) {
        a.appendBlank();
        a.replace({{"NAME", Value::text(i == 1 ? "caf\xe9" : "row " + std::to_string(i))},
                   {"QTY", Value::number(i * 10.125 - 5)},
                   {"BORN", Value::date(Date::fromYmd(1979 + i * 20, 2, 28))},
                   {"OK", Value::logical(i % 2 == 0)},
                   {"NOTE", Value::memo(i == 2 ? std::string(3000, 'm') : "line\r\nnext " + std::to_string(i))}});
        if (isVfp)
          a.replace({{"CNT", Value::number(-i * 100000)},
                     {"DBL", Value::number(i / 3.0)},
                     {"CASH", Value::currency(123456 * i - 7)},
                     {"TS", Value::dateTime({2451545 + i, 45296000 + i * 1000})},
                     {"RATIO", Value::number(0.0625 * i)},
                     {"OPT", i == 0 ? Value::null('N') : Value::number(i + 0.5)},
                     {"OPTC", i == 1 ? Value::null('C') : Value::text("ab")}});
      }
      a.go(2);
      a.deleteRecord();
    }
    std::string fromPython = pythonDump(p);
    EXPECT_EQ(std::count(fromPython.begin(), fromPython.end(), '\n'), 3) << c.file;
    EXPECT_EQ(fromPython, engineDump(p)) << c.file;
  }
}

}  // namespace
}  // namespace vy::table
