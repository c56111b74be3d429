// The start-up table check: holds the table files of the data folder against the data
// dictionary (std_win) and against the snapshot the last rebuild left (std_old), and answers
// with one code: 0 to go on, a code that sends the start-up to a rebuild or an install, or a
// code that stops it. Beside the code it gives a short text naming the table or the fault.
//
// On its way it makes a few repairs: tables that do not belong to this build are deleted, the
// dictionary's edeleted flags are recomputed from the version conditions, user fields of
// another width get their userflds row, and a changed production-record layout marks every
// datelist row for a new format check. A file is deleted only while held exclusively.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "settings/buildversion.h"
#include "settings/guard.h"

namespace vy::settings {

// What the check needs of the program around it; the defaults do nothing.
class InstverFrame {
 public:
  virtual ~InstverFrame() = default;
  virtual bool stepLogOn() { return false; }  // [VyCommon] "List INSTVER4 Status" is "T"
  virtual void stepLogOff() {}                // sets that key to "F"
  virtual void log(const std::string& /*line*/) {}  // one line appended to Error.txt
  virtual void message(int /*number*/) {}     // start-up message box: stop icon, "Ok", waits
  virtual void progress(int /*message*/) {}   // start-up progress window with that message
  virtual void progressDone() {}
  virtual std::tm now();                      // local time for the log header
};

// (table, field) pairs of the dictionary's FIELD rows that belong to this build.
using FieldList = std::set<std::pair<std::string, std::string>>;

// One key-table test and repair (schedule, items, ... webexport): 0 or its code, text in `file`.
using KeyTableStep = std::function<int(const std::string& table, const FieldList& fields, std::string& file)>;

struct InstverEnv {
  std::string dataDir = ".";
  BuildVersion version;
  std::string identity;  // machine name, " # ", user name
  InstverFrame* frame = nullptr;
  KeyTableStep keyTable;  // none: the key-table steps only log their lines
  // The program's error handler for the check's own opens: a denied open is retried there
  // before it counts as access denied. The caller declares the flag mnoaccess.
  StatementGuard* guard = nullptr;
};

// The check. Returns the code and puts the text (minstver4file) in `file`.
int instver4(const InstverEnv& env, std::string& file);

// How the start-up acts on a table-check code, and the message it shows (0: none).
enum class CheckOutcome { Fine, Rebuild, Install, FilesError, CustomerDictionaryError, DictionaryError };
CheckOutcome classify(int code);
int outcomeMessage(CheckOutcome outcome);

// The additional customer dictionary of this build: none.
inline const std::string kCustomerDictionary;

// Pieces both dictionary checks use.
namespace dictcheck {

// A dictionary row in the nine compared columns, with its condition and outcome.
struct DictRow {
  std::string dbf, entry, field, type;
  int len = 0, dec = 0;
  std::string tag, key, filter;
  std::string eversion;
  bool edeleted = false;
  uint32_t recno = 0;
  bool operator==(const DictRow& o) const {
    return dbf == o.dbf && entry == o.entry && field == o.field && type == o.type && len == o.len &&
           dec == o.dec && tag == o.tag && key == o.key && filter == o.filter;
  }
};

// Rows not marked deleted; `hasEdeleted` tells whether the table has that column.
// Throws the table engine's open errors.
std::vector<DictRow> readDictionary(const std::string& path, bool* hasEdeleted = nullptr);
// Ordered by table, entry type, field and tag, as the structure walk takes them.
void sortForWalk(std::vector<DictRow>& rows);

// The codes one check gives for the faults of the structure walk.
struct WalkCodes {
  int missing, denied, tableFault, indexFault;  // 91, -86, -85, 86
  int type, width, decimals, field, tagKey, tag;  // 92 .. 97
  bool userFields;      // user fields are held to userflds rather than to the dictionary
  bool namesFaultFile;  // a table fault names the memo or the table file
  int messageTableFault;  // a damaged commmsg/controll: both dropped, this code; 0: not so
};
// Walks the sorted rows table by table; 0 or the first fault's code with its text.
// Its opens go through `guard` (none: a denied open counts at once).
int walkStructure(const std::string& dataDir, const std::vector<DictRow>& rows, const WalkCodes& codes,
                  std::string& file, StatementGuard* guard = nullptr);

// The tag key with case, blanks, ASCENDING/DESCENDING, quote kind and the short trim name evened out.
std::string normalizedKey(std::string key);

// The data folder's files with extension `ext` (upper case, no dot), by name.
std::vector<std::string> filesWith(const std::string& dataDir, const std::string& ext);
std::string upperStem(const std::string& path);
void clearReadOnly(const std::string& path);
// Deletes the table's DBF, FPT and CDX files while holding the table exclusively; false when
// another program has it open (nothing is deleted then).
bool removeTableFiles(const std::string& dbfPath);

}  // namespace dictcheck
}  // namespace vy::settings
