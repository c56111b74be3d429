#include "imports/handover.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "frame/control.h"
#include "frame/errorlog.h"
#include "frame/markers.h"
#include "frame/prompt.h"
#include "imports/delimited.h"
#include "imports/importfiles.h"
#include "platform/ini/ini.h"
#include "platform/nolink/nolink.h"
#include "platform/text/text.h"

namespace vy::imports {

namespace fs = std::filesystem;

namespace {

struct Kind {
  std::string word;    // PARTIN, ORDERIN
  std::string key;     // the Vy_Comm key of the target
  std::string buffer;  // in the data folder
};

std::optional<Kind> kind_of(const std::string& kind) {
  const std::string k = text::upper(text::trim(kind));
  if (k == "PARTIN") return Kind{k, "PartInFile", "partin.buf"};
  if (k == "ORDERIN") return Kind{k, "OrderInFile", "orderin.buf"};
  return std::nullopt;
}

std::string target_of(const frame::Program& p, const Kind& k) {
  std::string t = text::trim(ini::read(ini::resolve(p.datadir + "vywin.ini"), "Vy_Comm", k.key).value_or(""));
  if (t.empty()) t = k.word + ".DEL";
  if (folder_of(t).empty()) t = p.datadir + t;
  return ini::resolve(t);
}

// The rows of `source` in the layout of `layout`'s fields, by field name.
void lay_into(table::WorkArea& source, table::WorkArea& scratch) {
  const std::vector<table::FieldDef> wanted = scratch.table().fields();
  for (source.goTop(); !source.eof(); source.skip()) {
    std::vector<std::pair<std::string, Value>> values;
    for (const table::FieldDef& f : wanted)
      if (source.table().fieldIndex(f.name) >= 0) values.emplace_back(f.name, source.field(f.name));
    scratch.append(values);
  }
}

std::vector<table::FieldDef> fields_of(const std::string& path) {
  table::Session s;
  return s.use(path, {.readOnly = true}).table().fields();
}

bool merge(HandOver& h, const std::vector<table::FieldDef>& fields, const std::string& target,
           const std::string& buffer) {
  table::WorkArea* caller = h.session.current();
  table::WorkArea& scratch = h.session.createCursor("HANDOVER", fields);
  for (std::string file : {target, buffer}) del2tabl(h.program, scratch, file, true, true);
  // The target's rows followed by the buffer's take the target's name in one rename (copy2del
  // replaces whole), so a killed process never leaves the rows of either without a file.
  const bool ok = copy2del(scratch, target) == 0 && nolink::remove(buffer) == 0;
  h.session.close("HANDOVER");
  if (caller) h.session.select(caller->number());
  return ok;
}

std::string error_text(int result, int error) {
  switch (result) {
    case kNoFolder: return "The path was not found.";
    case kPauseFailed: return "Could not lock Corvane-COMM.";
    case kResumeFailed: return "Could not unlock Corvane-COMM.";
    default: return error ? nolink::describe(error) : "";
  }
}

void report(HandOver& h, const Kind& k, const std::string& target, int result, int error, bool inside,
            const std::string& answer) {
  const DateTime now = h.program.clock->now();
  char number[16];
  std::snprintf(number, sizeof number, "%6d", error);
  frame::ErrorLog(h.program.datadir)
      .append({"Date of " + k.word + " error = " + frame::date_text(now) + " at " + frame::time_text(now),
               frame::version_line(h.program), "Unable to rename " + k.word + ".BUF file " + number,
               "to file: " + target, "Error number = " + std::to_string(result),
               "Error message = " + error_text(result, error), frame::kDashes, " "});
  int message = 12101;
  std::string param = target;
  if (result == kPauseFailed) message = 12102, param = answer;
  if (result == kResumeFailed) message = 12103, param = answer;
  if (result == kNoFolder) message = 12104, param = folder_of(target);
  if (!inside)
    frame::ask_message(message, {param}, "stop", {"Ok"});
  else if (k.word == "PARTIN" && h.warn)
    h.warn(frame::translatemessage(message, {param}));
}

std::string send(HandOver& h, const std::string& operation) {
  std::string who;
  for (char c : h.program.identity)
    if (c != '\'' && c != '"') who += c;
  const std::string command = "THISFORM." + operation + "('" + who + "')";
  if (h.control) return h.control(command);
  std::string group = frame::get_vycomm_group(h.settings, h.program.identity);
  if (group.empty()) group = "0";
  return frame::VyComm_Control(h.program, h.settings, h.session, {.command = command, .group = group});
}

// The text with its last line ended, so that another file's lines start on a line of their own.
std::string ended(std::string text) {
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  return text;
}

// The steps every hand-over shares: the folder checked, a running communications program
// paused, the buffer written, an existing target appended to, replaced or kept, the buffer
// renamed to the target, the program resumed. A link planted under the target's name is
// refused. `write` gives 0 or the error that kept the buffer from being written; `append` makes
// the target hold its own rows and then the buffer's, and removes the buffer.
int hand_over(HandOver& h, const Kind& k, bool inside, const std::function<int(const std::string& buffer)>& write,
              const std::function<void(const std::string& target, const std::string& buffer)>& append) {
  const std::string target = target_of(h.program, k);
  const std::string buffer = h.program.datadir + k.buffer;
  const bool remote = !inside && frame::VyComm_IsRunning(h.program.datadir, "0");
  int result = 0, error = 0;
  bool cancelled = false;
  std::string answer;
  std::error_code ec;
  if (!fs::is_directory(folder_of(target), ec)) {
    result = kNoFolder;
  } else if (nolink::check(target) == nolink::kLink) {
    result = error = nolink::kLink;
  } else if (remote && (answer = send(h, "exit_tmrStatus")) != "T") {
    result = kPauseFailed;
  } else {
    const int unwritten = write(buffer);
    if (unwritten == 0 && fs::exists(target, ec)) {
      int choice = 1;  // inside: append
      if (!inside)
        choice = k.word == "ORDERIN"
                     ? frame::ask_message(12105, {target}, "question", {"Append", "Replace", "Cancel"})
                     : frame::ask("The import file " + target + " already exists!", "question",
                                  {"Append", "Replace", "Cancel"});
      if (choice == 1) append(target, buffer);
      if (choice == 2) fs::remove(target, ec);
      if (choice != 1 && choice != 2) cancelled = fs::remove(buffer, ec);  // Cancel, or the box closed
    }
    for (int tries = 0; unwritten == 0 && tries < 10; ++tries) {
      if (!fs::exists(buffer, ec) || fs::exists(target, ec)) break;
      error = rename_noreplace(buffer, target);
      h.program.clock->sleep(h.wait);
    }
    if (unwritten != 0) error = unwritten;
    else if (error == 0 && fs::exists(buffer, ec)) error = EEXIST;  // the target came back meanwhile
    if (error != 0) result = error;
    if (remote && (answer = send(h, "start_tmrStatus")) != "T" && result == 0) result = kResumeFailed;
  }
  if (result != 0) report(h, k, target, result, error, inside, answer);
  return result == 0 && cancelled ? kCancelled : result;
}

}  // namespace

int exporttocomm(HandOver& h, const std::string& kind, table::WorkArea& source, const std::string& /*caller*/,
                 bool inside) {
  const std::optional<Kind> k = kind_of(kind);
  if (!k) return 0;
  const int source_area = source.number();
  std::vector<table::FieldDef> fields = source.table().fields();
  if (k->word == "ORDERIN") fields = fields_of(work_table_file(h.program, "imp_ord"));
  const int result = hand_over(
      h, *k, inside,
      [&](const std::string& buffer) {
        if (k->word != "ORDERIN") return copy2del(source, buffer);
        table::WorkArea& scratch = h.session.createCursor("TMPORDER", fields);
        lay_into(source, scratch);
        const int error = copy2del(scratch, buffer);
        h.session.close("TMPORDER");
        return error;
      },
      [&](const std::string& target, const std::string& buffer) { merge(h, fields, target, buffer); });
  h.session.select(source_area);
  return result == kCancelled ? 0 : result;
}

int handfiletocomm(HandOver& h, const std::string& kind, const std::string& file) {
  const std::optional<Kind> k = kind_of(kind);
  if (!k) return 0;
  std::ifstream in(file, std::ios::binary);
  const std::string bytes = ended(std::string(std::istreambuf_iterator<char>(in), {}));
  if (!in.good() && !in.eof()) return kUnreadable;
  return hand_over(
      h, *k, false, [&](const std::string& buffer) { return nolink::replace(buffer, bytes); },
      [&](const std::string& target, const std::string& buffer) {
        std::string waiting;
        if (nolink::read(target, waiting) == 0 && nolink::replace(target, ended(waiting) + bytes) == 0)
          nolink::remove(buffer);
      });
}

}  // namespace vy::imports
