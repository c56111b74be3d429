/*
 * Gives the hole rows of `xmp_part` (a shape, a size and a place) the tools of their product-code
 * group, so that the table ends up holding operations. `assigntools` reads the table into memory,
 * sorts the holes by group and part, lets a `PartTooling` find the tools of each such set, and
 * only then empties and refills the table. The sets are pointers into one vector of rows, and the
 * flags `removed` and `toolerr` on a row tell what became of it. Holes of a set in which one finds
 * no tool go to "XMLPartErr.txt" instead. The `conv` functions turn reference letters into codes
 * and offsets.
 */
#include "imports/tooling.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "frame/ids.h"
#include "frame/tables.h"
#include "imports/delimited.h"
#include "imports/importfiles.h"
#include "platform/expr/format.h"
#include "platform/ini/ini.h"
#include "platform/nolink/nolink.h"
#include "platform/text/text.h"

namespace vy::imports {

namespace {

using text::trim;

Value T(const std::string& s) { return Value::text(s); }
Value N(double n) { return Value::number(n); }

// One row of `xmp_part`.
struct ShapeRow {
  // The texts are held trimmed, and type and reference letters in capitals, so the comparisons
  // below can be plain ones. `removed` lives in memory only: it marks a row that is not to be
  // written back from where it stands.
  std::string part_num, option, macro, pcode, pcodegrp, pnchtype, pnchname, x_refalpha, y_refalpha;
  double length = 0, tool = 0, reference = 0, offset = 0, y_offset = 0, y_ref = 0, holesize = 0, holewidth = 0;
  bool permanent = false, toolerr = false, removed = false;
};

ShapeRow read_row(table::WorkArea& a) {
  ShapeRow r;
  auto txt = [&](const char* f) { return trim(a.field(f).asText()); };
  auto num = [&](const char* f) { return a.field(f).asNumber(); };
  r.part_num = txt("part_num"), r.option = txt("option_"), r.macro = txt("macro"), r.pcode = txt("pcode");
  r.pcodegrp = txt("pcodegrp"), r.pnchtype = text::upper(txt("pnchtype")), r.pnchname = txt("pnchname");
  r.x_refalpha = text::upper(txt("x_refalpha")), r.y_refalpha = text::upper(txt("y_refalpha"));
  r.length = num("length"), r.tool = num("tool"), r.reference = num("reference"), r.offset = num("offset");
  r.y_offset = num("y_offset"), r.y_ref = num("y_ref"), r.holesize = num("holesize"), r.holewidth = num("holewidth");
  r.permanent = a.field("permanent_").asLogical(), r.toolerr = a.field("toolerr").asLogical();
  return r;
}

// Must name the same columns as `read_row`, because the table is emptied and refilled through this
// function: a column left out here would lose its value.
void append_row(table::WorkArea& a, const ShapeRow& r) {
  a.append({{"part_num", T(r.part_num)},      {"length", N(r.length)},         {"option_", T(r.option)},
            {"tool", N(r.tool)},              {"reference", N(r.reference)},   {"offset", N(r.offset)},
            {"permanent_", Value::logical(r.permanent)}, {"macro", T(r.macro)}, {"y_offset", N(r.y_offset)},
            {"y_ref", N(r.y_ref)},            {"pcode", T(r.pcode)},           {"pcodegrp", T(r.pcodegrp)},
            {"pnchtype", T(r.pnchtype)},      {"pnchname", T(r.pnchname)},     {"x_refalpha", T(r.x_refalpha)},
            {"y_refalpha", T(r.y_refalpha)},  {"holesize", N(r.holesize)},     {"holewidth", N(r.holewidth)},
            {"toolerr", Value::logical(r.toolerr)}});
}

// `y` is measured from the "ME" edge, unlike the hole rows, whose `y_offset` stays relative to
// their own letters until it is compared.
struct Tool {
  std::string punchtype;
  double holesize = 0, holewidth = 0, y = 0, holecount = 0, holespace = 0, tool = 0, x_center = 0, y_center = 0;
  bool ignore = false, kerfadjust = false;
};

// Sizes and places match within 0.005: 0.500 fits 0.505 but not 0.506. The tiny extra keeps a
// difference of exactly 0.005 from failing on binary rounding.
bool near(double a, double b) { return std::fabs(a - b) <= 0.005 + 1e-9; }
std::string num3(double n) { return trim(expr::fixedText(n, 3)); }

// The product-code group of each product code that `machine` gives one.
std::optional<std::map<std::string, std::string>> groups_of(link::vycomm& e, const std::set<std::string>& pcodes) {
  // No value means the table could not be opened; a code without a group is merely absent from the
  // map.
  frame::TableUse machine(e.program, e.session, "machine", std::string("pcode"));
  if (!machine.ok()) return std::nullopt;
  std::map<std::string, std::string> groups;
  const int width = machine->table().fields()[machine->table().fieldIndex("pcode")].width;
  for (const std::string& pc : pcodes) {
    std::string key = pc;
    // Padded with blanks to the field's width, the form in which a fixed-width field holds the
    // code.
    key.resize(std::max<size_t>(key.size(), static_cast<size_t>(width)), ' ');
    // A code can have a row for several controllers, and some may have no group, so the walk goes
    // on through the code's rows to the first one that names a group.
    for (bool more = machine->seek(T(key)); more && !machine->eof() && trim(machine->field("pcode").asText()) == pc;
         machine->skip()) {
      const std::string g = trim(machine->field("pcodegrp").asText());
      if (!g.empty()) {
        groups[pc] = g;
        break;
      }
    }
  }
  return groups;
}

// The tools of a profile in the tool set's order, their y from the "ME" edge.
std::vector<Tool> tools_of(table::WorkArea& tool_set, double width, const std::string& profile) {
  // The order matters: `first_tool` takes the first tool that fits, so of two equal tools the one
  // earlier in the table wins.
  std::vector<Tool> tools;
  for (tool_set.goTop(); !tool_set.eof(); tool_set.skip()) {
    if (tool_set.isDeleted() || trim(tool_set.field("profile").asText()) != profile) continue;
    Tool t;
    t.punchtype = trim(tool_set.field("punchtype").asText());
    t.holesize = tool_set.field("holesize").asNumber(), t.holewidth = tool_set.field("holewidth").asNumber();
    // A tool given as 2 from "PE" on a profile 10 wide gets y 8, and so meets a hole given as 8
    // from "ME".
    t.y = convyoffset(tool_set.field("y_locate").asNumber(), text::upper(trim(tool_set.field("y_ref").asText())), width);
    t.holecount = tool_set.field("holecount").asNumber(), t.holespace = tool_set.field("holespace").asNumber();
    t.tool = tool_set.field("tool").asNumber();
    t.x_center = tool_set.field("x_center").asNumber(), t.y_center = tool_set.field("y_center").asNumber();
    t.ignore = tool_set.field("ignore").asLogical(), t.kerfadjust = tool_set.field("kerfadjust").asLogical();
    tools.push_back(t);
  }
  return tools;
}

// 0 stands for an unknown width. `convyoffset` then passes offsets through as they are, for tools
// and holes alike.
double width_of(table::WorkArea* partprof, const std::string& profile) {
  if (!partprof) return 0;
  for (partprof->goTop(); !partprof->eof(); partprof->skip())
    if (!partprof->isDeleted() && trim(partprof->field("profile").asText()) == profile)
      return partprof->field("partwidth").asNumber();
  return 0;
}

// The tooling of one part's holes of one group.
class PartTooling {
 public:
  // The tools are kept by reference and the holes by pointer, so the caller's tool list and rows
  // must outlive this object and must not be moved while it works.
  PartTooling(link::vycomm& e, const std::vector<Tool>& tools, double width, std::vector<ShapeRow*> holes)
      : e_(e), tools_(tools), width_(width), holes_(std::move(holes)) {}

  void run(const std::string& group) {
    // The holes must come sorted by offset. One that an earlier multi-hole tool covered is already
    // `removed` here and needs no tool of its own.
    for (ShapeRow* h : holes_)
      if (!h->removed) tool_hole(*h, group);
  }
  bool failed() const { return failed_; }
  // The kerf-adjust operations of the tools the part used, in the tools' order.
  std::vector<ShapeRow> kerf_operations() const {
    // Each such tool gets one operation however many holes it punched, with offset 0 and the part
    // data of the first hole that took it.
    std::vector<ShapeRow> ops;
    for (const Tool& t : tools_) {
      if (!t.kerfadjust) continue;
      // The tool number alone is not enough: a row may have come in with a number of its own, so
      // the hole must also have gone through `take`.
      const auto user = std::find_if(holes_.begin(), holes_.end(), [&](const ShapeRow* h) { return h->tool == t.tool && taken_.count(h); });
      if (user == holes_.end()) continue;
      ShapeRow k;
      k.part_num = (*user)->part_num, k.length = (*user)->length, k.option = (*user)->option;
      k.permanent = (*user)->permanent, k.tool = t.tool, k.reference = 8;
      ops.push_back(k);
    }
    return ops;
  }

 private:
  bool fits(const Tool& t, const ShapeRow& h, double y) const {
    return t.punchtype == h.pnchname && near(t.holesize, h.holesize) && near(t.holewidth, h.holewidth) && near(t.y, y);
  }
  // A hole count of 0 or 1 makes a single tool; `multi` chooses which of the two kinds is looked
  // for.
  const Tool* first_tool(const ShapeRow& h, double y, bool multi) const {
    for (const Tool& t : tools_)
      if (fits(t, h, y) && (t.holecount > 1) == multi) return &t;
    return nullptr;
  }

  // Changes the hole in place into an operation. The tool's centre is added to the offsets: a hole
  // at 10 with `x_center` 0.5 is punched at 10.5.
  void take(ShapeRow& h, const Tool& t) {
    // An ignored tool makes the hole vanish without an error or an operation. It is not entered in
    // `taken_` either, so it brings no kerf operation.
    if (t.ignore) {
      h.removed = true;
      return;
    }
    h.tool = t.tool;
    h.offset += t.x_center;
    h.reference = convxreference(h.x_refalpha, false);
    h.y_offset += t.y_center;
    h.y_ref = convyreference(h.y_refalpha);
    h.permanent = false;
    taken_.insert(&h);
  }

  // The holes a multi-hole tool at this hole would punch, this one first.
  std::vector<ShapeRow*> span(const ShapeRow& h, const Tool& t) const {
    // The window reaches from this hole's offset to `holespace` beyond it. With `holespace` 3 and
    // a first hole at 10, holes at 10 and 13 are in and one at 13.5 is out.
    std::vector<ShapeRow*> out;
    for (ShapeRow* o : holes_)
      if (!o->removed && o->pnchname == h.pnchname && near(o->holesize, h.holesize) && near(o->holewidth, h.holewidth) &&
          o->offset >= h.offset - 1e-9 && o->offset <= h.offset + t.holespace + 1e-9)
        out.push_back(o);
    return out;
  }

  void tool_hole(ShapeRow& h, const std::string& group) {
    // Compared from the "ME" edge, as the tools' `y` is; the hole keeps its own offset and
    // letters.
    const double y = convyoffset(h.y_offset, h.y_refalpha, width_);
    if (const Tool* multi = first_tool(h, y, true)) {
      const std::vector<ShapeRow*> holes = span(h, *multi);
      // The count must match exactly. A two-hole tool takes holes at 10 and 13, and the one at 13
      // is dropped since the same stroke makes it. With a third hole between them the count is 3,
      // and this hole falls back to a single tool.
      if (static_cast<double>(holes.size()) == multi->holecount) {
        for (ShapeRow* o : holes)
          if (o != &h) o->removed = true;
        return take(h, *multi);
      }
    }
    const Tool* single = first_tool(h, y, false);
    // A hole right at the part's end still passes; the small margin only absorbs rounding.
    if (single && h.offset <= h.length + 1e-9) return take(h, *single);
    // The run goes on after a failure, so that one import warns of each hole of the part that has
    // no tool and not just of the first.
    h.toolerr = true;
    failed_ = true;
    if (single)
      warn(11717, {h.part_num, group, h.pnchname, num3(h.offset) + " vs. " + num3(h.length)});
    else
      warn(11713, {h.part_num, group, h.pnchname,
                   num3(h.holesize) + "x" + num3(h.holewidth) + " at " + num3(h.y_offset) + " " + h.y_refalpha});
  }

  void warn(int number, const std::vector<std::string>& params) {
    e_.display_message("Warning", false, true, 0, number, params);
  }

  link::vycomm& e_;
  const std::vector<Tool>& tools_;
  double width_;
  std::vector<ShapeRow*> holes_;
  std::set<const ShapeRow*> taken_;
  bool failed_ = false;
};

// "XMLPartErr.txt": a line of field names, then the rows of the failed parts.
void write_error_file(link::vycomm& e, table::WorkArea& xmp, const std::vector<ShapeRow>& failed) {
  // The cursor takes the fields of `xmp_part` itself, so the header line and the values written by
  // `delimited_line` stay in the same order.
  const std::vector<table::FieldDef> fields = xmp.table().fields();
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + text::lower(fields[i].name);
  out += "\r\n";
  table::WorkArea* caller = e.session.current();
  table::WorkArea& errors = e.session.createCursor("XMLPARTERR", fields);
  for (const ShapeRow& r : failed) {
    append_row(errors, r);
    out += delimited_line(errors) + "\r\n";
  }
  e.session.close("XMLPARTERR");
  // Making the cursor changes the session's current table, so the caller's choice is put back.
  if (caller) e.session.select(caller->number());
  const std::string file = e.program.datadir + "XMLPartErr.txt";
  // A failed write is only logged: the parts that did get tools must still go on.
  if (const int error = nolink::replace(file, out); error != 0)
    e.updateproclog("XMLPartErr.txt cannot be written: " + nolink::describe(error));
  // A missing setting counts as "F", which keeps no copy.
  if (text::upper(ini::read(ini::resolve(e.program.datadir + "vywin.ini"), "VyCommon", "SaveImportFiles").value_or("F")) == "T")
    copy_aside(file, frame::tempfilename(e.program, "ERR", "D"));
}

}  // namespace

std::vector<table::FieldDef> def_part_fields() {
  // There is no tool or reference column in this layout: a row describes a hole, and `assigntools`
  // works out the rest.
  return {{"TYPE", 'C', 2},       {"PART_NUM", 'C', 30},  {"OPTION_", 'C', 1},     {"PCODEGRP", 'C', 20},
          {"LENGTH", 'N', 9, 3},  {"PNCHTYPE", 'C', 1},   {"PNCHNAME", 'C', 30},   {"HOLESIZE", 'N', 8, 3},
          {"HOLEWIDTH", 'N', 8, 3}, {"OFFSET", 'N', 9, 3}, {"X_REFALPHA", 'C', 2}, {"Y_OFFSET", 'N', 8, 3},
          {"Y_REFALPHA", 'C', 2}, {"PCODE", 'C', 20}};
}

std::vector<table::FieldDef> xmp_part_fields(std::vector<table::FieldDef> fields) {
  // Added behind the caller's fields, which must already hold the operation columns such as
  // `part_num`, `tool` and `offset`, since `read_row` and `append_row` use both sets.
  for (table::FieldDef f : std::vector<table::FieldDef>{{"PCODE", 'C', 20},      {"PCODEGRP", 'C', 20},
                                                        {"PNCHTYPE", 'C', 1},    {"PNCHNAME", 'C', 20},
                                                        {"X_REFALPHA", 'C', 2},  {"Y_REFALPHA", 'C', 2},
                                                        {"HOLESIZE", 'N', 8, 3}, {"HOLEWIDTH", 'N', 8, 3},
                                                        {"TOOLERR", 'L', 1}})
    fields.push_back(f);
  return fields;
}

int convxreference(const std::string& letters, bool macro) {
  // The first number is for holes, the second for macros: "TE" gives 1 for a hole and 2 for a
  // macro. Unknown or blank letters count as "LE".
  static const std::map<std::string, std::pair<int, int>> kCodes{
      {"LE", {0, 2}}, {"TE", {1, 2}}, {"LC", {2, 2}}, {"TC", {3, 3}}};
  const auto it = kCodes.find(text::upper(trim(letters)));
  if (it == kCodes.end()) return macro ? 2 : 0;
  return macro ? it->second.second : it->second.first;
}

int convyreference(const std::string& letters) {
  static const std::map<std::string, int> kCodes{{"CP", 1}, {"CM", 2}, {"PE", 3}, {"ME", 4}};
  const auto it = kCodes.find(text::upper(trim(letters)));
  // Unknown or blank letters count as "ME".
  return it == kCodes.end() ? 4 : it->second;
}

double convyoffset(double y, const std::string& letters, double width) {
  const std::string l = text::upper(trim(letters));
  // With an unknown width the letters cannot be applied, so this test comes before them. For a
  // width of 10 and a y of 2, "CP" gives 7, "CM" 3, "PE" 8 and "ME" 2.
  if (l == "ME" || width == 0) return y;
  if (l == "CP") return width / 2 + y;
  if (l == "CM") return width / 2 - y;
  if (l == "PE") return width - y;
  return 0;
}

int assigntools(link::vycomm& e, table::WorkArea& xmp) {
  // From here on the work is done on this copy. The vector must not grow once `pairs` points into
  // it.
  std::vector<ShapeRow> rows;
  for (xmp.goTop(); !xmp.eof(); xmp.skip())
    if (!xmp.isDeleted()) rows.push_back(read_row(xmp));
  auto shaped = [](const ShapeRow& r) { return r.pnchtype == "S"; };

  // Groups from product codes, for the shaped rows that name none.
  if (std::any_of(rows.begin(), rows.end(), [&](const ShapeRow& r) { return shaped(r) && r.pcodegrp.empty(); })) {
    std::set<std::string> pcodes;
    for (const ShapeRow& r : rows)
      if (shaped(r) && r.pcodegrp.empty() && !r.pcode.empty()) pcodes.insert(r.pcode);
    const auto groups = groups_of(e, pcodes);
    // An early return like this one comes before the table is emptied, so the caller finds its
    // rows untouched.
    if (!groups) return kNoPcodeList;
    for (ShapeRow& r : rows)
      if (shaped(r) && groups->count(r.pcode)) r.pcodegrp = groups->at(r.pcode);
    // A code for which `machine` names no group serves as its own group, and its tools are looked
    // up under the code as profile.
    for (ShapeRow& r : rows)
      if (shaped(r) && r.pcodegrp.empty()) r.pcodegrp = r.pcode;
  }

  // The shaped rows of each group and part, in their order (one pass, not one a part).
  std::map<std::pair<std::string, std::string>, std::vector<ShapeRow*>> pairs;
  // A shaped row with neither group nor code joins no set: it gets no tool and no error and is
  // written back as it came.
  for (ShapeRow& r : rows)
    if (shaped(r) && !r.pcodegrp.empty()) pairs[{r.pcodegrp, r.part_num}].push_back(&r);

  frame::TableUse tool_set(e.program, e.session, "tool_set", std::string());
  if (!pairs.empty() && !tool_set.ok()) return kNoPartList;
  // The widths are optional: without the table each width is 0 and offsets are compared as given.
  const bool have_widths = std::filesystem::exists(ini::resolve(e.program.datadir + "partprof.dbf"));
  std::optional<frame::TableUse> partprof;
  if (have_widths) partprof.emplace(e.program, e.session, "partprof", std::string());

  std::vector<ShapeRow> tooled, failed;
  std::string group;
  std::vector<Tool> tools;
  double width = 0;
  for (auto& [key, holes] : pairs) {
    // The map is sorted by group first, so the parts of a group follow one another and its tools
    // are read once. No key has an empty group, so the first pair loads them too.
    if (key.first != group) {
      group = key.first;
      width = width_of(partprof && partprof->ok() ? &partprof->area() : nullptr, group);
      tools = tools_of(tool_set.area(), width, group);
    }
    // `span` looks only forward, so the first hole of a multi-hole pattern must come before the
    // others. Equal offsets keep their order in the table.
    std::stable_sort(holes.begin(), holes.end(), [](const ShapeRow* a, const ShapeRow* b) { return a->offset < b->offset; });
    PartTooling tooling(e, tools, width, holes);
    tooling.run(group);
    // Read from the shared rows after tooling, so `h` already holds its tool and shifted offsets.
    // On failure the holes that did find a tool go to the error list as well.
    std::vector<ShapeRow>& out = tooling.failed() ? failed : tooled;
    for (const ShapeRow* h : holes)
      if (!h->removed) out.push_back(*h);
    if (!tooling.failed())
      for (const ShapeRow& k : tooling.kerf_operations()) tooled.push_back(k);
    for (ShapeRow* h : holes) h->removed = true;  // they move behind the other rows, or out
  }

  // A failed part is applied with none of its rows, its macros neither: it keeps what it held.
  std::set<std::string> failed_parts;
  for (const ShapeRow& r : failed) failed_parts.insert(r.part_num);
  for (ShapeRow& r : rows)
    if (r.pnchtype == "M") {
      // A macro needs no tool from the tool set: its name comes from the punch name, and its x
      // reference from the macro column of the codes.
      r.tool = 0, r.macro = r.pnchname, r.permanent = false;
      r.reference = convxreference(r.x_refalpha, true), r.y_ref = convyreference(r.y_refalpha);
      if (failed_parts.count(r.part_num)) r.removed = true;
    }
  // Emptied only now that the outcome is settled. The other rows and the macros go back first,
  // then the tooled holes set by set, each with its kerf operations behind it.
  xmp.zap();
  for (const ShapeRow& r : rows)
    if (!r.removed) append_row(xmp, r);
  for (const ShapeRow& r : tooled) append_row(xmp, r);
  if (failed.empty()) return 0;
  write_error_file(e, xmp, failed);
  // Even with this result the table holds the rows that are to be applied; the failed holes are in
  // the error file.
  return kPartsFailed;
}

}  // namespace vy::imports
