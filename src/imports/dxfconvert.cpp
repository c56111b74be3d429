/*
 * Turns the drawings of one file pattern into punch rows and passes them on in a single hand-over.
 * Run::go picks the files, loads the part types and tool rows, and has convert read, orient and
 * recognise each drawing in turn; the rows gather in the cursor ALLPARTS. Deletions and renames
 * wait until that cursor has been handed over. The flag errors_ is shared by the whole run and
 * never goes back to false, so after one bad drawing the later ones are still logged but add no
 * rows.
 */
#include "imports/dxfconvert.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "frame/errorlog.h"
#include "frame/folder.h"
#include "frame/prompt.h"
#include "frame/tables.h"
#include "imports/dxfpunch.h"
#include "imports/handover.h"
#include "imports/importfiles.h"
#include "link/vycomm.h"
#include "platform/ini/ini.h"
#include "platform/nolink/nolink.h"
#include "platform/text/text.h"

namespace vy::imports {

using text::trim;
using text::upper;

namespace dxf {

namespace {

bool in_key_band(double v, double at) { return std::llabs(ticks(v) - ticks(at)) <= 5; }

}  // namespace

// Works in place: shifts everything by the lower left corner of the SHAPE outline, looks for the
// key line, then turns and mirrors all points by what it found. Without a key line the rotation
// stays 0 and only the shift happens; without SHAPE lines length and width come out as 0.
Orientation orient(Drawing& d, double nominal_width, double key) {
  double lx = 0, hx = 0, ly = 0, hy = 0;
  bool any = false;
  for (const Line& l : d.lines) {
    if (!l.layer.starts_with("SHAPE")) continue;
    for (const auto& [x, y] : {std::pair{l.x1, l.y1}, std::pair{l.x2, l.y2}}) {
      lx = any ? std::min(lx, x) : x, hx = any ? std::max(hx, x) : x;
      ly = any ? std::min(ly, y) : y, hy = any ? std::max(hy, y) : y;
      any = true;
    }
  }
  const double X = round4(hx - lx), Y = round4(hy - ly);
  for (Line& l : d.lines)
    l.x1 = round4(l.x1 - lx), l.y1 = round4(l.y1 - ly), l.x2 = round4(l.x2 - lx), l.y2 = round4(l.y2 - ly);
  for (Circle& c : d.circles) c.x = round4(c.x - lx), c.y = round4(c.y - ly);

  Orientation o;
  // The line must run over the full extent, in either drawing direction; a shorter line at the
  // right height is not a key line.
  const auto spans = [](double a, double b, double extent) {
    return (ticks(a) == 0 && ticks(b) == ticks(extent)) || (ticks(a) == ticks(extent) && ticks(b) == 0);
  };
  struct Test {
    int rotation;
    bool horizontal;
    double at;
  };
  // The tests run in this order and the first hit ends the search. With a width of 12.6202 and a
  // key of 1.673 a horizontal line is wanted at y = 1.673, then at 10.9472, then a vertical one at
  // those x values.
  for (const Test& t : {Test{0, true, key}, Test{180, true, nominal_width - key}, Test{90, false, key},
                        Test{270, false, nominal_width - key}}) {
    for (const Line& l : d.lines) {
      const bool found = t.horizontal ? ticks(l.y1) == ticks(l.y2) && spans(l.x1, l.x2, X) && in_key_band(l.y1, t.at)
                                      : ticks(l.x1) == ticks(l.x2) && spans(l.y1, l.y2, Y) && in_key_band(l.x1, t.at);
      if (!found) continue;
      o.rotation = t.rotation, o.key_found = true;
      o.flipped = t.horizontal ? ticks(l.x1) != 0 : ticks(l.y1) != 0;
      break;
    }
    if (o.key_found) break;
  }
  // After the move the key line runs from x = 0 to the length at y = the key dimension.
  const auto transform = [&](double& x, double& y) {
    const double dx = x, dy = y;
    // The case number is twice the rotation plus one when flipped: 270 flipped gives 541. A key
    // line at y = 10.9472 in a drawing 12.6202 high has rotation 180, and case 360 moves it to
    // 12.6202 - 10.9472 = 1.673. Case 0 needs no change and falls to the default.
    switch (o.rotation * 2 + (o.flipped ? 1 : 0)) {
      case 1: x = X - dx; break;
      case 180: x = dy, y = dx; break;
      case 181: x = Y - dy, y = dx; break;
      case 360: y = Y - dy; break;
      case 361: x = X - dx, y = Y - dy; break;
      case 540: x = dy, y = X - dx; break;
      case 541: x = Y - dy, y = X - dx; break;
      default: break;
    }
    x = round4(x), y = round4(y);
  };
  for (Line& l : d.lines) transform(l.x1, l.y1), transform(l.x2, l.y2);
  for (Circle& c : d.circles) transform(c.x, c.y);
  // At 90 and 270 the axes have changed places, so the drawing's height is the part's length.
  const bool along = o.rotation == 0 || o.rotation == 180;
  o.length = along ? X : Y;
  o.width = along ? Y : X;
  return o;
}

// Cuts by position, not by separators: folder name and file stem are joined and split into 3, 5
// and 3 characters. Folder "79" with "12345678.dxf" therefore gives "791 23456 78"; characters
// past the eleventh are dropped and missing ones leave a piece empty.
std::string folder_part_number(const std::string& path) {
  // The last character of the folder, its slash, is cut off so that name_of yields the folder's
  // own name; the max keeps an empty folder from wrapping the unsigned size below zero.
  const std::string folder = name_of(folder_of(path).substr(0, std::max<size_t>(folder_of(path).size(), 1) - 1));
  const std::string file = name_of(path);
  const size_t dot = file.find_last_of('.');
  const std::string t = folder + (dot == std::string::npos ? file : file.substr(0, dot));
  const auto piece = [&](size_t from, size_t n) { return from < t.size() ? t.substr(from, n) : std::string(); };
  return piece(0, 3) + " " + piece(3, 5) + " " + piece(8, 3);
}

std::string drop_folder(const std::string& location) {
  std::string f = trim(location);
  std::replace(f.begin(), f.end(), '\\', '/');
  // A blank location stays empty instead of becoming "/", since an empty folder makes dispose
  // leave the drawing alone.
  return f.empty() ? f : frame::with_slash(f);
}

void each_row(frame::Program& program, table::Session& session, const std::string& name,
              const std::function<void(table::WorkArea&)>& row) {
  frame::TableUse use(program, session, name);
  // A table that cannot be used yields no rows and no error from here, so part_types and tool_rows
  // then return empty lists.
  if (!use.ok()) return;
  table::WorkArea& a = use.area();
  a.setOrder("");
  for (a.goTop(); !a.eof(); a.skip())
    if (!a.isDeleted()) row(a);
}

}  // namespace dxf

namespace {

using dxf::BadPunch;
using dxf::PunchRow;
using dxf::ToolDef;

const std::string kDxfWord = "\"DXF\"";
const std::string kDashes(20, '-');

struct PartType {
  std::string name, folder;  // folder in capitals, ending in "/"
  double partwidth = 0, rotateref = 0, min_length = 0;
  int reference = 0, y_ref = 0;
};

std::vector<PartType> part_types(DxfEnv& env) {
  std::vector<PartType> out;
  dxf::each_row(env.program, env.session, "dxftypes", [&](table::WorkArea& a) {
    out.push_back({trim(a.field("type").asText()), upper(dxf::drop_folder(a.field("location").asText())),
                   a.field("partwidth").asNumber(), a.field("rotateref").asNumber(), a.field("min_length").asNumber(),
                   static_cast<int>(a.field("reference").asNumber()), static_cast<int>(a.field("y_ref").asNumber())});
  });
  return out;
}

// Every row of `tool_def`, in the order of the tag `holecnt` (equal counts in record order).
std::vector<ToolDef> tool_rows(DxfEnv& env) {
  std::vector<ToolDef> out;
  dxf::each_row(env.program, env.session, "tool_def", [&](table::WorkArea& a) {
    ToolDef t;
    t.type = trim(a.field("type").asText());
    t.rectype = static_cast<int>(a.field("rectype").asNumber());
    t.notch = static_cast<int>(a.field("notch").asNumber());
    t.min_y = a.field("min_y").asNumber(), t.max_y = a.field("max_y").asNumber();
    t.min_dia = a.field("min_dia").asNumber(), t.max_dia = a.field("max_dia").asNumber();
    t.holecnt = static_cast<int>(a.field("holecnt").asNumber());
    t.holespace = a.field("holespace").asNumber();
    t.ignore = a.field("ignore").asLogical();
    t.tool = static_cast<int>(a.field("tool").asNumber());
    t.x_offset = a.field("x_offset").asNumber();
    out.push_back(t);
  });
  // The order matters later: NotchFinder::match lets a later fitting row overwrite the tool set by
  // an earlier one.
  std::stable_sort(out.begin(), out.end(), [](const ToolDef& l, const ToolDef& r) { return l.holecnt < r.holecnt; });
  return out;
}

// The names must agree with those convert appends. A numeric field of width 8 with 3 decimals
// holds at most 9999.999, which is the limit convert sets for the part's dimensions.
std::vector<table::FieldDef> allparts_fields() {
  return {{"PART_NUM", 'C', 30}, {"LENGTH", 'N', 8, 3},   {"OPTION", 'C', 1}, {"TOOL", 'N', 3},
          {"REFERENCE", 'N', 1}, {"OFFSET", 'N', 8, 3},   {"PERMANENT", 'L', 1}, {"MAC_NAME", 'C', 1},
          {"Y_OFFSET", 'N', 8, 3}, {"Y_REF", 'N', 1}};
}

std::string number(double v, int decimals) {
  char s[48];
  std::snprintf(s, sizeof s, "%.*f", decimals, v);
  return s;
}

// A drawing of the run and what becomes of its file.
struct Taken {
  std::string path;
  // Snapshot made when the drawing is picked, before the wait for it to settle; unchanged compares
  // the file with it before a delete or rename.
  struct stat seen {};
  bool read_only = false;
  std::string type_folder;  // "" when the drawing stays (no type, or skipped)
  bool skipped = false;
  bool errors = false;  // the run's error flag after this drawing
};

// Renames to the extension "DXB" without replacing a file: NAME.DXB, else NAME-1.DXB ...
void rename_to_dxb(const std::string& path) {
  const std::string name = name_of(path);
  const size_t dot = name.find_last_of('.');
  const std::string stem = folder_of(path) + (dot == std::string::npos ? name : name.substr(0, dot));
  // Only a name already in use leads to another try, up to NAME-99.DXB; success and every other
  // failure end the loop, and after 100 used names the file keeps its old one.
  for (int n = 0; n < 100; ++n) {
    const int rc = frame::rename_noreplace(path, stem + (n ? "-" + std::to_string(n) : "") + ".DXB");
    if (rc != EEXIST) return;
  }
}

// Device and inode reveal another file put under the same name, size and modification time a
// rewrite in place. A file that can no longer be examined counts as changed.
bool unchanged(const Taken& t) {
  struct stat now {};
  return ::lstat(t.path.c_str(), &now) == 0 && now.st_dev == t.seen.st_dev && now.st_ino == t.seen.st_ino &&
         now.st_size == t.seen.st_size && now.st_mtim.tv_sec == t.seen.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == t.seen.st_mtim.tv_nsec;
}

// The drawing's file once its run is over; `handed` is false when the hand-over failed, so
// nothing converted is deleted.
void dispose(const Taken& t, bool handed) {
  const std::string path = upper(t.path);
  // A given part type can have a folder other than the drawing's; such a drawing stays where it
  // is, like one without a type.
  if (t.skipped || t.type_folder.empty() || path.find(t.type_folder) == std::string::npos) return;
  if (t.errors && path.find("DXB") != std::string::npos) return;
  if (!unchanged(t)) return;
  // All three conditions are needed for a delete; a read-only drawing, one with errors or one
  // whose rows were not handed over is renamed instead.
  if (!t.errors && !t.read_only && handed) {
    ::unlink(t.path.c_str());
    return;
  }
  rename_to_dxb(t.path);
}

class Run {
 public:
  Run(DxfEnv& env, const DxfArgs& args) : env_(env), args_(args), p_(env.program) {
    log_path_ = frame::resolve(p_.datadir, kDxfLog);
  }

  bool go() {
    progress("Initializing data files");
    const DateTime now = p_.clock->now();
    log(kDxfWord + " FILE CONVERSION on " + frame::date_text(now) + " at " + frame::time_text(now) + "\r\n");
    const std::vector<Taken> files = drawings();
    if (files.empty()) {
      if (!engine()) {
        close_progress();
        frame::ask("There were no " + kDxfWord + " files found to process", "stop", {"Ok"});
      }
      log("\rThere were no " + kDxfWord + " files found to process" + kDashes + "\r\n  \r\n");
      return true;
    }
    types_ = part_types(env_);
    tools_ = tool_rows(env_);
    log("\r" + std::to_string(files.size()) + " " + kDxfWord + " files to process");
    // The cursor is opened in the caller's session, so the caller's current work area is
    // remembered and selected again once ALLPARTS is closed.
    table::WorkArea* caller = env_.session.current();
    table::WorkArea& allparts = env_.session.createCursor("ALLPARTS", allparts_fields());
    std::vector<Taken> taken;
    for (Taken t : files) {
      convert(t, allparts);
      // The flag covers the run so far. With an error in the second of three drawings the first
      // keeps false and can be deleted, while the second and third get true and can only be
      // renamed.
      t.errors = errors_;
      taken.push_back(t);
    }
    progress("Creating output file");
    log("\rCreating output file");
    bool handed = true;
    if (allparts.recordCount() > 0) {
      HandOver h{p_, env_.settings, env_.session, {}, [this](const std::string& text) { warn(text); },
                 env_.handover_wait};
      if (exporttocomm(h, "PARTIN", allparts, kDxfWord, engine() != nullptr) != 0) handed = false, errors_ = true;
    }
    env_.session.close("ALLPARTS");
    if (caller) env_.session.select(caller->number());
    // This comes after the hand-over because a deleted drawing could not be converted again.
    for (const Taken& t : taken) dispose(t, handed);
    close_progress();
    log("\rConversion complete with " + std::string(errors_ ? "errors." : "no errors.") + "\r" + kDashes + "\r\n\r  \r\n");
    if (errors_ && handed) {
      const std::string text = kDxfWord + " Conversion has errors.\rRefer to file " + p_.datadir + kDxfLog + " for details.";
      if (engine())
        warn(text);
      else
        frame::ask(text, "stop", {"View Errors", "Finish"});
    }
    return errors_;
  }

 private:
  link::vycomm* engine() const { return env_.engine; }
  bool brenol() const { return p_.mcver.find("Brenol Coil") != std::string::npos; }

  void progress(const std::string& text) {
    if (!engine() && env_.progress) env_.progress(kDxfWord + " FILE CONVERSION \r" + text);
  }
  void close_progress() {
    if (!engine() && env_.progress) env_.progress("");
  }
  void warn(const std::string& text) {
    if (engine()) engine()->display_message("Warning", false, true, 0, text, {}, true);
  }
  void log(const std::string& text) { nolink::append(log_path_, text); }

  // The files of the pattern, sorted by name, that stand unchanged; symbolic links are passed over.
  std::vector<Taken> drawings() {
    std::string pattern = args_.pattern;
    std::replace(pattern.begin(), pattern.end(), '\\', '/');
    std::vector<Taken> out;
    for (const std::string& f : matching_files(pattern, p_.datadir)) {
      Taken t{f};
      if (::lstat(f.c_str(), &t.seen) != 0 || !S_ISREG(t.seen.st_mode)) continue;
      const std::string name = name_of(f);
      // Under rule 1 the sixth character of the name decides: "12345678.dxf" has a 6 there and is
      // passed over, "12345178.dxf" has a 1 and is taken. Names shorter than six characters,
      // extension included, are passed over under every rule, which also keeps name[5] in range.
      if (engine() && brenol() && (name.size() < 6 || (args_.rule == 1 && (name[5] < '0' || name[5] > '4')))) continue;
      if (!is_stable(f, env_.settle)) {
        env_.left_unsettled = true;
        continue;
      }
      // For a privileged user access succeeds even on a file of mode 0444, so the write bits are
      // tested as well.
      t.read_only = (t.seen.st_mode & 0222) == 0 || ::access(f.c_str(), W_OK) != 0;
      out.push_back(t);
    }
    return out;
  }

  // The type of a drawing: the given one, else the one whose folder is the drawing's.
  std::optional<PartType> type_of(const Taken& t) {
    if (!trim(args_.part_type).empty()) {
      for (const PartType& pt : types_)
        if (pt.name == trim(args_.part_type)) return pt;
      // The empty name is logged as an unknown type, and the empty folder makes dispose leave the
      // drawing in place.
      return PartType{};  // unknown: the defaults
    }
    const std::string folder = upper(folder_of(t.path));
    std::vector<const PartType*> found;
    for (const PartType& pt : types_)
      if (pt.folder == folder) found.push_back(&pt);
    // Exactly one type must own the folder. With none or several the drawing is skipped: that is
    // logged but does not set errors_.
    if (found.size() == 1) return *found.front();
    const std::string text = frame::translatemessage(found.empty() ? 5806 : 5807, {folder_of(t.path)});
    if (engine())
      warn(kDxfWord + " Conversion\r" + text);
    else
      frame::ask(text, "exclaim", {"Ok"});
    log("\r\r" + text);
    return std::nullopt;
  }

  double ini_number(const char* key, const char* fallback) {
    const std::string v = ini::read(ini::resolve(p_.datadir + "vywin.ini"), "DXF Files", key).value_or(fallback);
    return dxf::leading_number(v);
  }

  // Takes one drawing from file to rows. Complaints collect in bad instead of ending the work, so
  // an unreadable drawing still gets its rotation and size lines in the log; only a drawing
  // without a type leaves before that.
  void convert(Taken& t, table::WorkArea& allparts) {
    const double print_offset = ini_number("Part Print Offset", "3.094");
    const double ini_width = ini_number("Rotated Part Width", "12.6202");
    const double ini_key = ini_number("Rotated Part Key Dim", "1.673");
    const std::optional<PartType> type = type_of(t);
    if (!type) {
      t.skipped = true;
      return;
    }
    t.type_folder = type->folder;
    const double nominal = type->partwidth > 0 ? type->partwidth : ini_width;
    const double key = type->rotateref > 0 ? type->rotateref : ini_key;
    progress("Processing " + upper(name_of(t.path)));
    log("\r\rProcessing " + upper(t.path));

    std::vector<BadPunch> bad;
    std::string text;
    dxf::ReadError read_error;
    std::optional<dxf::Drawing> drawing;
    if (!read_file(t.path, text))
      bad.push_back({0, 0, 0, dxf::kDimensions, 0, 0, "The drawing could not be read"});
    else if (!(drawing = dxf::read_drawing(text, &read_error)))
      bad.push_back({0, 0, 0, dxf::kDimensions, 0, 0,
                     read_error.cut_short ? "Unreadable drawing: it ends before its end of file (EOF)"
                                          : "Unreadable drawing: line " + std::to_string(read_error.line) + " is no group code"});
    dxf::Drawing d = drawing.value_or(dxf::Drawing{});
    const dxf::Orientation o = dxf::orient(d, nominal, key);

    const std::string number_text = args_.rule == 1 ? [&] {
      std::string s = dxf::folder_part_number(t.path);
      s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
      return s;
    }() : std::string();
    std::string part_num = args_.rule == 1 ? dxf::folder_part_number(t.path) : trim(args_.part_num);
    if (args_.rule != 1 && part_num.empty()) {
      const std::string name = name_of(t.path);
      part_num = name.substr(0, name.find_last_of('.'));
    }
    log("\rRotation: " + std::to_string(o.rotation) + (!o.key_found && type->rotateref > 0 ? "  No bend info?" : "") +
        (o.flipped ? "  Flipped X-axis" : "") + "\xB0");
    log("\rPart dimensions: " + number(o.length, 4) + " X " + number(o.width, 4));

    dxf::PartFrame part;
    part.length = o.length, part.width = o.width;
    // Lies 0.00005 above the true middle: a width of 12.6202 gives 6.3101, plus 0.000049 is
    // 6.310149, rounded to five decimals 6.31015. A y exactly in the middle thus tests as below
    // the centre, that is, at the bottom.
    part.centre = std::round((o.width / 2 + 0.000049) * 100000) / 100000;
    // Codes 1 and 4 upwards give reference 0, the rest 1; from 3 upwards the code itself is also
    // passed on as flip. So 3 becomes reference 1 with flip 3, and 4 becomes reference 0 with flip
    // 4.
    part.reference = type->reference == 1 || type->reference >= 4 ? 0 : 1;
    part.flip = type->reference >= 3 ? type->reference : 0;
    part.y_ref_code = std::max(type->y_ref, 0);
    part.part_num = part_num;
    part.run_permanent = args_.permanent;
    part.print_tool = args_.print_tool;
    part.brenol = brenol();
    part.print_offset = print_offset;
    // From here on the lines and circles belong to part; d is read below only for its finite flag.
    part.lines = std::move(d.lines);
    part.circles = std::move(d.circles);
    for (const ToolDef& row : tools_)
      if (row.type == type->name) part.tools.push_back(row);

    // Fixed before the size checks add to bad: an unreadable drawing gets no second complaint
    // about its zero size, while one with bad dimensions still goes through recognition.
    const bool readable = bad.empty();
    if (readable && (!d.finite || o.length > 9999.999 || o.width > 9999.999))
      bad.push_back({o.length, o.width, 0, dxf::kDimensions, 0, 0, "Part dimensions out of range"});
    else if (readable && (dxf::ticks(o.length) <= 0 || dxf::ticks(o.width) <= 0))
      bad.push_back({o.length, o.width, 0, dxf::kDimensions, 0, 0, {}});
    bool has_short_row = false;
    for (const ToolDef& row : part.tools) has_short_row |= row.rectype == dxf::kEndNotch && row.notch == 3;
    part.short_part = type->min_length > o.length && has_short_row;
    const std::string plain = args_.rule == 1 ? number_text : part_num;
    part.permanent = args_.permanent || (part.brenol && (plain.starts_with("079") || plain.starts_with("086")));

    dxf::Recognition r(part);
    if (readable) r.features();
    bad.insert(bad.end(), r.bad.begin(), r.bad.end());
    log("\r" + part_num + "  (" + std::to_string(r.rows.size()) + " punches)    " +
        (type->name.empty() ? "Unknown Part Type!" : type->name));
    // A part without punches still gets one row, so that its number and length are passed on. Both
    // are fitted to ALLPARTS: 30 characters and three decimals.
    if (r.rows.empty()) {
      PunchRow empty;
      empty.part_num = part_num.substr(0, 30);
      empty.length = std::round(o.length * 1000) / 1000;
      r.rows.push_back(empty);
    }
    if (!bad.empty()) {
      if (engine()) warn(kDxfWord + " Conversion\r" + part_num + " has invalid punches!");
      log("\rThis part has invalid punches!");
      for (const BadPunch& b : bad) log("\r" + dxf::bad_punch_line(b));
      errors_ = true;
    }
    r.print_rows();
    // Tests the run's flag, not this drawing's bad list, so a sound drawing after a bad one adds
    // no rows either. Rows appended by earlier drawings stay in ALLPARTS.
    if (errors_) return;
    for (const PunchRow& row : r.rows)
      allparts.append({{"part_num", Value::text(row.part_num)}, {"length", Value::number(row.length)},
                       {"option", Value::text(row.option)},     {"tool", Value::number(row.tool)},
                       {"reference", Value::number(row.reference)}, {"offset", Value::number(row.offset)},
                       {"permanent", Value::logical(row.permanent)}, {"mac_name", Value::text("")},
                       {"y_offset", Value::number(row.y_offset)}, {"y_ref", Value::number(row.y_ref)}});
  }

  DxfEnv& env_;
  const DxfArgs& args_;
  frame::Program& p_;
  std::string log_path_;
  std::vector<PartType> types_;
  std::vector<ToolDef> tools_;
  bool errors_ = false;
};

}  // namespace

bool dxf2patt(DxfEnv& env, const DxfArgs& args) { return Run(env, args).go(); }

}  // namespace vy::imports
