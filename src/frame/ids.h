// Names and numbers the suite stores or uses as keys: new ids for the key fields of the shared
// tables, temporary file names, the fingerprint of a punched part, the check of a path the user
// gave, and two small readers for display (a controller's description, a memo's first line).
//
// Ids stay unique across processes: the search and the write of the id into the new row happen
// under the table's lock. Temporary names live in the suite's own folder and are reserved by
// creating the file exclusively, so no two callers, in one process or several, get one name.
#pragma once

#include <functional>
#include <string>

#include "frame/program.h"
#include "platform/table/session.h"

namespace vy::frame {

// A new id for the current row of the type's table (a letter code or a table name, see the
// source); the id is also written into that row's id field. An empty type uses the selected
// table and its active order (the tag and field of the same name). Throws 11 for an unknown
// type, 52 when its table is not open, 109 when the table cannot be locked.
double uniqueidno(Program& program, table::Session& session, const std::string& type);
// The id uniqueidno gives record `recno` on `day` in a table whose id field holds at most
// `limit`, `taken` telling the ids in use; for a caller that numbers the rows of a table it
// writes itself.
double new_id(Date day, uint32_t recno, double limit, const std::function<bool(double)>& taken);
// Appends a row of `values` to the type's (unbuffered) table with the id uniqueidno would give
// it, in the same write; gives the id. The area is on the new row, the caller's area selected.
double append_with_id(Program& program, table::Session& session, const std::string& type,
                      std::vector<std::pair<std::string, Value>> values);
// Holds the id lock of a table (by its path) for a scope that gives many ids, such as a slice
// of an import, so that they take no lock each; other processes wait for theirs meanwhile.
// When another process holds it, each id takes the lock for itself as usual.
class IdHold {
 public:
  explicit IdHold(const std::string& table_path);
  ~IdHold();
  IdHold(const IdHold&) = delete;
  IdHold& operator=(const IdHold&) = delete;

 private:
  std::string path_;
  int fd_ = -1;
};

// The suite's temporary folder, $TMPDIR/corvane-<user>/ (with "/"), made 0700 when missing.
// Throws 1102 when it cannot be made or is not a private folder of this user.
std::string tempfolder();

// A new file name: folder, prefix, seven digits, ".", extension (cut to three characters). The
// file is created empty and exclusively before the name is returned (callers replace it); the
// name without extension never contains `avoid`, and no file of the same stem exists.
std::string tempfilename(const Program& program, std::string extension = "tmp", std::string prefix = "D",
                         bool in_datadir = false, const std::string& avoid = {});

// The 20-character fingerprint: count (4), x sum (8.3), y sum (8.3).
std::string hash(double count, double xsum, double ysum, double toolsum = 0, double xrefsum = 0,
                 double yrefsum = 0);

struct FilenameCheck {
  bool quiet = false;
  bool new_file = false;     // the file is to be made: ask before overwriting one
  bool folder_only = false;
  bool to_be_saved = false;
};
// True when the folder of `name` exists and, unless only the folder is wanted, the file
// exists (or, for a new file, does not exist or may be overwritten). Messages 1602, 1603, 1604.
bool valid_filename(const Program& program, const std::string& name, const FilenameCheck& check = {});

// `machdesc` of the `poll` row of that machine, or "".
std::string convertmachine(Program& program, table::Session& session, double machine);
// The first line of a text field, trimmed; "" when the table has no such field.
std::string convertmemo(table::Session& session, const std::string& field, const std::string& alias = {});

}  // namespace vy::frame
