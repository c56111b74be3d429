/*
 * Turns the program's values and call stack into text blocks for the log, appends them, and cuts
 * away the log's old front. The builders only hand back lines; `ErrorLog::append` joins and writes
 * them, and `notifyerror` and `listrunapps` do both steps in one call. `ErrorLog::trim` reads the
 * log under the lock, gets an offset from `trim_cut` and rewrites the file in place. `trim_cut`
 * searches for the very wording that `program_block`, `error_block` and `version_line` write, so a
 * change to those texts must be made in both places.
 */
#include "frame/errorlog.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "frame/folder.h"
#include "frame/markers.h"
#include "frame/timeutil.h"
#include "platform/nolink/nolink.h"
#include "platform/text/text.h"

namespace vy::frame {

namespace {

constexpr size_t kMaxLog = 64u << 20;  // larger logs are not trimmed (message 1218)

// A whole-file lock that waits for the other holder, released with the descriptor.
class LockedFile {
 public:
  // Never through a link planted under the log's name.
  LockedFile(const std::string& path, int flags) : file_(nolink::open(path, flags)) {
    if (!file_) return;
    // Zeroed on purpose: start 0 with length 0 covers the file to its end, however far it grows,
    // and the F_OFD commands require `l_pid` to be 0.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // The lock belongs to this open file, not to the process, so two LockedFile objects in one
    // program also wait for each other. A signal may break the wait; only then is it tried again.
    while (::fcntl(file_.fd(), F_OFD_SETLKW, &fl) != 0) {
      if (errno != EINTR) {
        // Without the lock the file must not be used: it is swapped for a failed one carrying the
        // lock's error, and `trim` sees a negative `fd()`.
        file_ = nolink::File(-1, errno);
        return;
      }
    }
  }
  int fd() const { return file_.fd(); }
  nolink::File& file() { return file_; }

 private:
  nolink::File file_;
};

// Shared by the start and stop blocks. The two blanks before the date are part of what `trim_cut`
// looks for ("Starting CORVANE-COMM  " and the date).
Lines program_block(const std::string& verb, const Program& p, DateTime now, const Lines& addins) {
  Lines lines{verb + " " + p.comm_label() + "  " + date_text(now) + " at " + time_text(now),
              version_line(p), "User ID: " + p.identity};
  lines.insert(lines.end(), addins.begin(), addins.end());
  lines.push_back(kDashes);
  lines.push_back(" ");
  return lines;
}

using text::upper;

// Containment, not equality; an empty `word` is found in any name, so callers test for empty first
// where that matters.
bool holds(const std::string& name, std::string_view word) { return name.find(word) != std::string::npos; }

// One rule: a stack name matches when it contains `word` and neither of the non-empty exceptions.
// `suffix` follows the system name in the header line. The order of the rows counts: GFXMAIN
// contains MAIN, so its row has to come before the MAIN row.
struct Header {
  std::string_view word, except1, except2, suffix, program_word;  // program_word "" = label
};
// Stack name tests for the header line and the version line's program word.
constexpr Header kHeaders[] = {
    {"REVWIN", "", "", "-REVERT", "REVWIN"},       {"CNVWIN", "", "", "-CONVERT", "CNVWIN"},
    {"VYCOMM", "VYCOMM_", "", "-COMM", ""},        {"TINYCOMM", "TINYCOMM_", "", "-COMM", ""},
    {"MANYCOMM", "MANYCOMM_", "", "-MANYCOMM", ""}, {"VYOPTIONS", "", "", "-OPTIONS", "VYOPTIONS"},
    {"TINYOPTIONS", "", "", "-OPTIONS", "TINYOPTIONS"}, {"VYSHIP", "", "", "-SHIP", "VYSHIP"},
    {"VYSECURITY", "", "", "-SECURITY", "VYSECURITY"}, {"VYGRAPH", "", "", "-SNAPSHOT", "VYGRAPH"},
    {"GFXMAIN", "", "", "-GRAPHIC", "GFXMAIN"},    {"MAIN", "MAIN_PRG", "", "", "*"},
    {"NESTING", "", "", "-NESTING", "*"},          {"VYSHDOWN", "", "", "-SHUTDOWN", "VYSHDOWN"},
    {"VYSLEEP", "", "", "-SLEEP", "VYSLEEP"},      {"VYSTARTUP", "", "", "-STARTUP", "VYSTARTUP"},
    {"TRACKING", "", "", "", "*"},                 {"STATION", "STATION_DEFINITIONS", "STATION_MASTER", "-STATION", "*"},
    {"VYSQLSETUP", "", "", "-SQLSETUP", "VYSQLSETUP"}, {"TBL2SQL", "", "", "-UPSIZE", "TBL2SQL"},
};

// Header line and program word from the stack ("*" = the bare system name).
std::pair<std::string, std::string> header_for(const Program& p, const std::string& self) {
  const std::string& sys = p.mqelsysname;
  if (upper(p.mcommandline).find("MULTIVY") != std::string::npos) return {"MULTIVY Error", sys};
  // The innermost routine that fits a row decides, even if an outer one fits an earlier row. With
  // system name ABC, a routine VYCOMM gives "ABC-COMM Error" and the word "ABC-COMM"; VYSHIP gives
  // "ABC-SHIP Error" and "VYSHIP".
  for (const std::string& name : p.stack.innermost_first()) {
    if (name.empty() || name == self) continue;
    for (const Header& h : kHeaders) {
      if (!holds(name, h.word) || (!h.except1.empty() && holds(name, h.except1)) ||
          (!h.except2.empty() && holds(name, h.except2)))
        continue;
      const std::string label = sys + std::string(h.suffix);
      const std::string word = h.program_word.empty() ? label
                               : h.program_word == "*" ? sys
                                                       : std::string(h.program_word);
      return {label + " Error", word};
    }
  }
  return {"Unknown System Name Error", sys};
}

// The part before the last slash, without the slash; empty for a bare file name.
std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::string ErrorLog::path() const { return resolve(datadir_, "Error.txt"); }

bool ErrorLog::append(const Lines& lines) const {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  LockedFile f(path(), O_WRONLY | O_CREAT | O_APPEND);
  // The first error is the one reported: a failed close counts only if the write went well.
  // `errno` is set after the close, so the close cannot replace the cause that callers read.
  int error = nolink::write(f.file(), text);
  // A network folder may tell of a full disk only when the file is closed.
  const int closed = f.file().close();
  if (error == 0) error = closed;
  if (error != 0) errno = error;
  return error == 0;
}

ErrorLog::TrimResult ErrorLog::trim(Date today, const std::string& current_version) const {
  if (!file_exists(datadir_, "Error.txt")) return TrimResult::Missing;
  // No O_CREAT here, so a log that vanished since the check above is reported as Failed and not
  // made anew.
  LockedFile f(path(), O_RDWR);
  if (f.fd() < 0) return TrimResult::Failed;
  struct stat st {};
  // The size is taken after the lock is held; measured earlier, it could miss a block appended
  // while waiting.
  if (::fstat(f.fd(), &st) != 0) return TrimResult::Failed;
  if (static_cast<size_t>(st.st_size) > kMaxLog) return TrimResult::TooLarge;
  std::string text(static_cast<size_t>(st.st_size), '\0');
  if (::pread(f.fd(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return TrimResult::Failed;
  const auto cut = trim_cut(text, today, current_version);
  if (!cut) return TrimResult::Kept;
  const std::string_view kept = std::string_view(text).substr(*cut);
  // The kept part moves to the front of the same file, which is then shortened. Replacing the file
  // by a new one would leave a program already waiting for the lock appending to the old one. An
  // offset of 0 rewrites the same bytes and still reports Cut.
  if (::pwrite(f.fd(), kept.data(), kept.size(), 0) != static_cast<ssize_t>(kept.size()) ||
      ::ftruncate(f.fd(), static_cast<off_t>(kept.size())) != 0)
    return TrimResult::Failed;
  return TrimResult::Cut;
}

std::string date_text(DateTime t) { return dateText(Date{t.jd}); }
std::string time_text(DateTime t) { return DT2CT(t); }

std::string version_line(const Program& p) {
  return "STD Ver " + p.mstdver + ", Cust Ver " + p.mcver + ", Var. Ver " + p.mvarver + ", EXE Date " + p.mstddate;
}

Lines start_block(const Program& p, DateTime now, const Lines& addins) {
  return program_block("Starting", p, now, addins);
}
Lines stop_block(const Program& p, DateTime now) { return program_block("Stopping", p, now, {}); }

// The sign and range of `code` choose the wording. Positive codes mean rebuild (44 to 100, 144 to
// 200) or install (the rest); negative ones mean files (-80 to -100, -180 to -200), custom (-101
// to -179) or standard (the rest, such as -5 or -201).
Lines table_check_lines(int code, const std::string& file, DateTime now) {
  if (code == 0) return {};
  char num[16];
  std::snprintf(num, sizeof num, "%4d", code);
  Lines lines{"Date of version 4 install check = " + date_text(now) + " at " + time_text(now)};
  // Tested before the plain `code > 0` branch, which would otherwise take these codes too: 44 is a
  // rebuild, 43 and 101 are installs.
  const bool rebuild = (code >= 44 && code <= 100) || (code >= 144 && code <= 200);
  if (rebuild) {
    lines.push_back(std::string("Code for rebuild files from CORVANE-COMM = ") + num);
    // For 90 and 190 `file` is printed as it stands, as the whole line; for the others it is taken
    // as a file name.
    lines.push_back(code == 90 || code == 190 ? file : "Affected file is " + file);
  } else if (code > 0) {
    lines.push_back(std::string("Code for install from CORVANE-COMM = ") + num);
    lines.push_back("The " + file + " file is missing or a VY-LINK version file");
  } else if ((code >= -100 && code <= -80) || (code >= -200 && code <= -180)) {
    lines.push_back(std::string("Code for files error from CORVANE-COMM = ") + num);
    lines.push_back(file);
  } else if (code >= -179 && code <= -101) {
    lines.push_back(std::string("Code for Custom WIN error from CORVANE-COMM = ") + num);
    lines.push_back(file);
  } else {
    lines.push_back(std::string("Code for STD_WIN error from CORVANE-COMM = ") + num);
    lines.push_back(file);
  }
  lines.push_back(kDashes);
  lines.push_back(" ");
  return lines;
}

// The lines for code, line number, error number and note appear only when filled in, while the
// message line is always written. Without a system name the version line is left out as well.
Lines error_block(const Program& p, const ErrorReport& r, DateTime now) {
  const std::string self = "PRINTERRORTXT";
  Lines lines;
  const bool named = !p.mqelsysname.empty();
  const auto [header, word] = named ? header_for(p, self)
                                    : std::pair<std::string, std::string>{"No System Name Error", ""};
  lines.push_back(header);
  lines.push_back("This Error Occurred on " + date_text(now) + " at " + time_text(now) +
                  "  Error Count: " + std::to_string(p.errcount));
  if (named) lines.push_back(word + " " + version_line(p));
  lines.push_back("User ID: " + p.identity);
  lines.push_back("Windows Ver: " + r.os_name);
  const Lines table = folder_and_table_lines(p, r);
  lines.insert(lines.end(), table.begin(), table.end());
  lines.push_back("Program with error: " + r.program_with_error);
  if (!r.line_of_code.empty()) lines.push_back("Line of code with error: " + r.line_of_code);
  if (!r.line_number.empty()) lines.push_back("Line number: " + r.line_number);
  if (!r.error_number.empty()) lines.push_back("Error number: " + r.error_number);
  lines.push_back("Error message: " + r.error_message);
  // Fifteen blanks are the width of "Error message: ", and of "Program stack: " below, so
  // continued lines align with the text above them.
  if (!r.note.empty()) lines.push_back(std::string(15, ' ') + r.note);
  bool first = true;
  for (const std::string& name : p.stack.innermost_first()) {
    // Leaves out the handler's own routines and the failing one, which has its own line above. The
    // test is containment, so a failing program SAVE also drops FORM.SAVE. An empty
    // `program_with_error` is checked first, because it would match each name and empty the list;
    // `sending_program` must therefore not be empty.
    if (name.empty() || name == self || holds(name, upper(r.sending_program)) ||
        (!r.program_with_error.empty() && holds(name, upper(r.program_with_error))))
      continue;
    lines.push_back((first ? "Program stack: " : std::string(15, ' ')) + name);
    first = false;
  }
  lines.push_back(kDashes);
  lines.push_back("  ");
  return lines;
}

Lines folder_and_table_lines(const Program& p, const ErrorReport& r) {
  Lines lines{"Startup - Current Folder: " + p.datadir + "    " + r.current_folder};
  if (r.alias.empty()) {
    lines.push_back("Current Alias - Table: ");
    lines.push_back("Current Order: ");
  } else {
    // A table in the current folder is shown by file name alone: /data/ord.dbf with current folder
    // /DATA gives "ord.dbf". `current_folder` must come without a closing slash to match. For a
    // bare name `rfind` gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    const bool here = ::strcasecmp(folder_of(r.table_file).c_str(), r.current_folder.c_str()) == 0;
    const std::string file = here ? r.table_file.substr(r.table_file.rfind('/') + 1) : r.table_file;
    lines.push_back("Current Alias - Table: " + r.alias + "  -  " + file);
    lines.push_back("Current Order: " + r.order);
  }
  return lines;
}

std::string os_name() {
  struct utsname u {};
  if (::uname(&u) != 0) return "Unknown";
  return std::string(u.sysname) + " " + u.release;
}

Lines condition_block(const Program& p, const std::string& table, const std::string& error,
                      const std::string& process, const std::string& current_folder, DateTime now) {
  Lines lines;
  const std::string cmd = upper(p.mcommandline);
  // The first word found in the command line wins; when none is there, the block starts directly
  // with the condition line.
  if (holds(cmd, "VYLINK")) lines.push_back(p.mqelsysname + " Error");
  else if (holds(cmd, "MULTIVY")) lines.push_back("MULTIVY Error");
  else if (holds(cmd, "NESTING")) lines.push_back(p.mqelsysname + "-NESTING Error");
  lines.push_back("This Error Condition on " + date_text(now) + " at " + time_text(now));
  lines.push_back(p.mqelsysname + " " + version_line(p));
  lines.push_back(process);
  lines.push_back("Current directory: " + current_folder);
  lines.push_back("Table with error: " + table);
  lines.push_back("Error message: " + error);
  lines.push_back(kDashes);
  lines.push_back(" ");
  return lines;
}

bool notifyerror(const Program& p, const ErrorLog& log, const std::string& table, const std::string& error,
                 const std::string& process) {
  std::error_code ec;
  // The error code form does not throw: if the current folder cannot be read, the block is written
  // with an empty one.
  const std::string here = std::filesystem::current_path(ec).string();
  return log.append(condition_block(p, table, error, process, here, p.clock->now()));
}

Lines running_apps(const Program& p) {
  // This system's "windows" are the marker files the suite's programs hold.
  struct App {
    std::string title, kind;
  };
  if (!VyComm_IsRunning(p.datadir, p.commgroup)) return {};
  std::vector<App> apps;
  for (char g = '0'; g <= '9'; ++g) {
    const std::string group(1, g);
    // An empty group counts as "0", and the program's own group is passed over. For group "2" the
    // groups 0, 1 and 3 to 9 are tried; group 3 is listed as "-COMM#3", group 0 as plain "-COMM".
    if (group == (p.commgroup.empty() ? "0" : p.commgroup) || !VyComm_IsRunning(p.datadir, group)) continue;
    apps.push_back({p.mqelsysname + "-COMM" + (g == '0' ? std::string() : "#" + group), "VYCOMM"});
  }
  if (CORVANE_IsRunning(p.datadir)) apps.push_back({p.mqelsysname, "VYLINK"});
  if (TRACKING_IsRunning(p.datadir)) apps.push_back({p.mqelsysname, "TRACKING"});
  // The heading is returned even when no other program was found; the result is empty only when
  // this program holds no marker.
  Lines lines{"  ", "Other running apps: "};
  char buf[300];
  for (const App& a : apps) {
    // Width and precision are equal, so short texts are padded and long ones cut, keeping the
    // columns fixed. A line is 74 + 2 + 199 = 275 characters and fits `buf`.
    std::snprintf(buf, sizeof buf, "%-74.74s  %-199.199s", a.title.c_str(), a.kind.c_str());
    lines.push_back(buf);
  }
  return lines;
}

int listrunapps(const Program& p, const ErrorLog& log) {
  // A failed append is ignored, so the caller gets 0 either way.
  if (const Lines lines = running_apps(p); !lines.empty()) log.append(lines);
  return 0;
}

// Counts lines as they would stand when wrapped at 250 characters. An empty line counts as one; a
// line break at the very end adds none.
int count_lines_250(const std::string& text) {
  int count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++count;
    while (line.size() > 250) {  // wrapped at the last blank that fits
      // The search covers 251 characters because a blank right after 250 others may be dropped at
      // the break. With no blank, or one only at the front, the line is cut at 250: 600 characters
      // without blanks count as 3 lines (250, 250, 100).
      const size_t blank = line.substr(0, 251).rfind(' ');
      line.remove_prefix(blank == std::string_view::npos || blank == 0 ? 250 : blank + 1);
      ++count;
    }
    pos = end + 1;
  }
  return count;
}

// The number after the second dot, up to the first non-digit: "9.0.123b" gives 123. With fewer
// than two dots the text is read from its start, so "9.1" gives 9; no digits give 0. The number
// must fit an int.
int build_number(const std::string& version) {
  const auto first = version.find('.');
  const auto second = first == std::string::npos ? std::string::npos : version.find('.', first + 1);
  const std::string rest = second == std::string::npos ? version : version.substr(second + 1);
  int n = 0;
  for (char c : rest) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Two ages are tried: about a month back if the program has moved on by more than five builds
// since, otherwise about two months back. The offset is that of the matched text itself, so the
// kept log begins with it. A log of 50 counted lines or fewer is left whole.
std::optional<size_t> trim_cut(const std::string& text, Date today, const std::string& current_version) {
  if (count_lines_250(text) <= 50) return std::nullopt;
  // The last occurrence of the first text found, for the nearest of five days.
  auto find_day = [&](int from) -> std::optional<size_t> {
    // `from` 31 looks at 31 to 35 days ago, nearest first, by day number, so month ends need no
    // care. Within a day the order of the texts decides: a "Starting" line is taken even if an
    // error line of that day stands further down.
    for (int back = from; back < from + 5; ++back) {
      const std::string d = dateText(Date{today.jd - back});
      for (const std::string& t : {"Starting CORVANE  " + d, "Starting CORVANE-COMM  " + d,
                                   "Stopping CORVANE  " + d, "Stopping CORVANE-COMM  " + d,
                                   "This Error Occurred on " + d}) {
        const size_t at = text.rfind(t);
        if (at != std::string::npos) return at;
      }
    }
    return std::nullopt;
  };
  if (const auto at = find_day(31)) {
    // 500 characters are searched for the version line, which follows the matched line in the
    // blocks built above.
    const std::string window = text.substr(*at, 500);
    const size_t v = window.find("STD Ver ");
    const size_t e = window.find(", Cust Ver");
    // Without a version text the block counts as current: keep it.
    const int found = v != std::string::npos && e != std::string::npos && e > v
                          ? build_number(window.substr(v + 8, e - v - 8))
                          : build_number(current_version);
    // With current build 120, a block from build 114 is 6 behind and the log is cut there; one
    // from 115 is 5 behind, and the search goes on to 61 to 65 days. A missing version gives a
    // difference of 0 and takes that second path too.
    if (build_number(current_version) - found > 5) return at;
  }
  return find_day(61);
}

}  // namespace vy::frame
