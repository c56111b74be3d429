/*
 * Turns the text settings of the order macro file into compiled, restricted expressions over a
 * table's fields, and runs an outside converter whose rows are read into work tables. Expression
 * text passes through with_field before it is compiled, so that words such as ORDER reach the
 * field with the underscore. A refused expression ends in one of two ways: macro_expression logs
 * it and goes on without it, field_expressions throws. For a converter, the path comes from
 * converter_path first, and an empty one means there is nothing to give run_converter.
 */
#include "imports/extensions.h"

#include <unistd.h>

#include <cctype>
#include <filesystem>

#include "frame/errorlog.h"
#include "frame/spawn.h"
#include "imports/delimited.h"
#include "imports/importfiles.h"
#include "platform/ini/ini.h"
#include "platform/text/text.h"

namespace vy::imports {

namespace fs = std::filesystem;

OrderMacros order_macros(const std::string& datadir) {
  const std::string file = ini::resolve(datadir + "OrdMacro.ini");
  const auto get = [&](const char* key) { return ini::read(file, "OrderinMacro", key).value_or(""); };
  // The values fill OrderMacros by position, so their order must stay that of the struct's
  // members.
  return {get("ImportOrder"), get("CustomImportProg"), get("Proc File"), get("Custom Proc")};
}

// Copies the text piece by piece: a literal, a whole name or a single character at a time. `word`
// must be given in upper case, since names are raised before the comparison. With ORDER,
// "order+order_no+'order'" becomes "ORDER_+order_no+'order'".
std::string with_field(const std::string& expression, const std::string& word) {
  std::string out;
  for (size_t i = 0; i < expression.size();) {
    const char c = expression[i];
    if (c == '"' || c == '\'' || c == '[') {
      // A square bracket opens a literal too, closed by its counterpart; a quote is closed by the
      // same quote. A literal that is never closed runs to the end of the text and is copied
      // unchanged, which leaves the complaint to the compiler.
      const size_t end = expression.find(c == '[' ? ']' : c, i + 1);
      const size_t stop = end == std::string::npos ? expression.size() : end + 1;
      out.append(expression, i, stop - i);
      i = stop;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      // The whole name is taken before it is compared, so ORDER inside a longer name is not
      // touched.
      size_t j = i;
      while (j < expression.size() && (std::isalnum(static_cast<unsigned char>(expression[j])) || expression[j] == '_')) ++j;
      const std::string name = expression.substr(i, j - i);
      out += text::upper(name) == word ? word + "_" : name;
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

namespace {

void log_lines(const frame::Program& p, const std::string& head, frame::Lines lines) {
  const DateTime now = p.clock->now();
  frame::Lines block{head + frame::date_text(now) + " at " + frame::time_text(now), frame::version_line(p)};
  block.insert(block.end(), lines.begin(), lines.end());
  block.push_back(frame::kDashes);
  block.push_back(" ");
  frame::ErrorLog(p.datadir).append(block);
}

}  // namespace

std::optional<expr::Expression> macro_expression(const frame::Program& p, const std::string& key,
                                                 const std::string& text, table::WorkArea& area) {
  // A blank setting counts as not set and leaves no log entry.
  if (text::trim(text).empty()) return std::nullopt;
  try {
    return expr::Expression::compileRestricted(with_field(text, "ORDER"), area);
  } catch (const XbaseError& e) {
    log_lines(p, "Date of import error = ", {"The " + key + " expression of OrdMacro.ini is not used.", e.what()});
    return std::nullopt;
  }
}

std::string field_macro_file(const std::string& datadir) {
  // One non-blank "Proc File" switches the source of all the field expressions at once; the two
  // files are not mixed.
  const bool procs = !text::trim(order_macros(datadir).ProcFile).empty();
  return ini::resolve(datadir + (procs ? "NoOrdMacro.ini" : "OrdMacro.ini"));
}

std::vector<FieldExpression> field_expressions(const std::string& datadir, table::WorkArea& area) {
  struct Key {
    const char *key, *field, *word;
  };
  // An empty third column means that the expression is compiled as written. The results keep the
  // order of this table.
  static constexpr Key kKeys[] = {
      {"Kit", "kit", "ORDER"},          {"Order", "order_", "ORDER"},     {"Qty", "qty", ""},
      {"Length", "length", ""},         {"Message", "message", ""},       {"Part_Num", "part_num", ""},
      {"Option", "option_", "OPTION"},  {"Bndl_Msg", "bndl_msg", ""},     {"Prin_Msg", "prin_msg", ""},
      {"Item_ID", "item_id", ""},       {"Action", "action_", "ACTION"},  {"Schedule", "schedule", ""},
      {"Machine", "machine", ""},       {"User1", "user1", ""},           {"User2", "user2", ""},
      {"User3", "user3", ""},           {"User4", "user4", ""},           {"User5", "user5", ""},
      {"HoleCount", "holecount", ""},   {"Offset", "offset", ""},         {"Bndlelabel", "bndlelabel", ""},
      {"Partlabel", "partlabel", ""},   {"Bndlecde", "bndlecde", ""},
  };
  const std::string file = field_macro_file(datadir);
  std::vector<FieldExpression> out;
  for (const Key& k : kKeys) {
    const std::string text = text::trim(ini::read(file, "OrderinMacro", k.key).value_or(""));
    if (text.empty()) continue;
    try {
      const std::string source = *k.word ? with_field(text, k.word) : text;
      out.push_back({k.key, k.field, expr::Expression::compileRestricted(source, area)});
    } catch (const XbaseError& e) {
      // The first refused expression ends the whole call, so a caller gets either all the
      // expressions or none. The key and its text are added because the compiler's own message
      // need not name them.
      throw XbaseError(e.code(), k.key, "The expression of " + std::string(k.key) + " (" + text + "): " + e.what());
    }
  }
  return out;
}

std::string Extensions::converter_path(const frame::Program& p, const std::string& setting) {
  std::string name = text::trim(setting);
  // The folder goes before the extension: in "my.tools/conv" a cut at the last dot first would
  // leave "my". Both slashes count, so "C:\tools\conv.exe" gives "conv".
  if (const size_t cut = name.find_last_of("/\\"); cut != std::string::npos) name.erase(0, cut + 1);
  if (const size_t dot = name.find_last_of('.'); dot != std::string::npos) name.resize(dot);
  if (!frame::plain_name(name)) return {};
  const std::string path = p.progdir + "importers/" + name;
  return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
}

// For input "a.del" the converter is told to write "a.del.rows"; a further table "bundlein" is
// looked for in "a.del.rows.bundlein". The converter must derive that second name itself, as only
// the main output is passed to it.
int Extensions::run_converter(frame::Program& p, const std::string& path, const std::string& input,
                              table::WorkArea& area, const std::vector<Output>& more) {
  const std::string output = input + ".rows";
  std::vector<std::pair<std::string, table::WorkArea*>> files{{output, &area}};
  for (const Output& o : more) files.emplace_back(output + "." + o.table, o.area);
  const auto remove_outputs = [&] {
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing, so cleaning up never hides the
    // result of the run.
    for (const auto& f : files) fs::remove(f.first, ec);
  };
  remove_outputs();  // nothing an earlier run left is taken for this one's
  const int code = frame::run_bounded({path, input, output}, timeout);
  // A negative code means that the converter gave no result of its own, so whatever it wrote so
  // far may be partial and is dropped unread.
  if (code < 0) {
    log_lines(p, "Date of import error = ", {"The import converter " + path + " did not run to its end on " + input + "."});
    remove_outputs();
    return kCannotOpen;
  }
  // The converter's exit code is the starting result: anything but kRead skips the loop and is
  // returned as it is. After that each del2tabl result takes its place, so the first failing file
  // stops the reading. Rows already appended from earlier files stay in their tables.
  int read = code;
  for (size_t i = 0; read == kRead && i < files.size(); ++i) {
    std::string file = files[i].first;
    std::error_code ec;
    // The import's own table is always written; another only when it has rows.
    if (i > 0 && (!fs::is_regular_file(fs::symlink_status(file, ec)) || fs::file_size(file, ec) == 0)) continue;
    read = del2tabl(p, *files[i].second, file, true, true);
  }
  remove_outputs();
  return read;
}

void Extensions::note_procedures(const frame::Program& p, const OrderMacros& m) {
  // With both settings blank the flag stays unset, so a procedure named later in the run is still
  // logged.
  if (noted_ || (text::trim(m.ProcFile).empty() && text::trim(m.CustomProc).empty())) return;
  noted_ = true;
  log_lines(p, "Date of import note = ",
            {"OrdMacro.ini names procedures (Proc File \"" + m.ProcFile + "\", Custom Proc \"" + m.CustomProc +
             "\"); this system runs no procedures from INI files."});
}

}  // namespace vy::imports
