// Error.txt, the suite's diagnostic log in the data folder.
//
// Every block is appended in one write under a whole-file lock, so blocks of programs that
// write at once never interleave; the trim takes the same lock, so no line appended meanwhile
// is lost. Lines end with CR LF. The block builders return lines; `ErrorLog` writes them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frame/program.h"
#include "platform/expr/value.h"

namespace vy::frame {

using Lines = std::vector<std::string>;

class ErrorLog {
 public:
  explicit ErrorLog(std::string datadir) : datadir_(std::move(datadir)) {}
  std::string path() const;
  // Appends the lines as one write; false when the file cannot be written, errno then saying why.
  bool append(const Lines& lines) const;
  enum class TrimResult { Missing, Kept, Cut, TooLarge, Failed };
  // `packerrortxt`: cuts the log at the old start, stop or error line the rules name.
  TrimResult trim(Date today, const std::string& current_version) const;

 private:
  std::string datadir_;
};

std::string date_text(DateTime t);  // mm/dd/yyyy
std::string time_text(DateTime t);  // hh:mm:ss
std::string version_line(const Program& p);
inline const std::string kDashes(20, '-');

// Start and stop blocks of the communications program; `addins` go between the user line and
// the closing lines.
Lines start_block(const Program& p, DateTime now, const Lines& addins = {});
Lines stop_block(const Program& p, DateTime now);
// Lines of the start-up table check result (none for 0).
Lines table_check_lines(int code, const std::string& file, DateTime now);

struct ErrorReport {
  std::string program_with_error;
  std::string line_of_code;
  std::string line_number;
  std::string error_number;
  std::string error_message;
  std::string sending_program = "ERRHAND";
  std::string note;
  std::string alias;       // empty: no table selected
  std::string table_file;  // full path of the table
  std::string order;
  std::string os_name;     // "Windows Ver: " text
  std::string current_folder;
};
// `printerrortxt`: the error block, read from the program's stack and values.
Lines error_block(const Program& p, const ErrorReport& r, DateTime now);

// "Windows Ver: " text: the operating system's name and release ("Linux 6.1.0").
std::string os_name();
// The "Startup - Current Folder: " line and the two table lines of the error block.
Lines folder_and_table_lines(const Program& p, const ErrorReport& r);

// `notifyerror`: the table-condition block.
inline const std::string kHeaderCheck = "Error found when checking table headers: ";
Lines condition_block(const Program& p, const std::string& table, const std::string& error,
                      const std::string& process, const std::string& current_folder, DateTime now);
bool notifyerror(const Program& p, const ErrorLog& log, const std::string& table, const std::string& error,
                 const std::string& process = kHeaderCheck);

// `listrunapps`: "Other running apps: " and one line (title, class) for each other program
// of the suite that holds its marker in the data folder; nothing when this program holds
// none. Returns 0.
Lines running_apps(const Program& p);
int listrunapps(const Program& p, const ErrorLog& log);

// The trim's rules over the log's text: where the kept part begins, or nothing.
std::optional<size_t> trim_cut(const std::string& text, Date today, const std::string& current_version);
int count_lines_250(const std::string& text);
int build_number(const std::string& version);

}  // namespace vy::frame
