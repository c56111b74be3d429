// Errors of the table engine and the expression language, numbered as xBase numbers them so
// that the suite's error handler can act on the number. `item` names the file, column or
// expression concerned.
#pragma once

#include <stdexcept>
#include <string>

namespace vy {

namespace err {
enum Code : int {
  kFileMissing = 1,
  kFileInUse = 3,
  kRecordOutOfRange = 5,
  kFileExists = 7,
  kTypeMismatch = 9,
  kSyntax = 10,
  kInvalidArgument = 11,
  kVariableNotFound = 12,
  kNotATable = 15,
  kAliasInUse = 24,
  kNoOrder = 26,
  kNumericOverflow = 39,
  kMemoInvalid = 41,
  kNoTableInArea = 52,
  kDiskFull = 56,
  kFileInUseByOther = 108,
  kRecordInUse = 109,
  kReadOnly = 111,
  kExclusiveRequired = 110,
  kIndexMismatch = 114,
  kCannotCreate = 1102,
  kReadError = 1104,
  kNotOpen = 1113,
  kDivisionByZero = 1307,
  kUncommittedChanges = 1545,
  kNullNotAllowed = 1581,
  kUpdateConflict = 1585,
  kTagNotFound = 1683,
  kAccessDenied = 1705,
  kStructuralIndexMissing = 1707,
  kColumnNotFound = 1806,
  kUniquenessViolated = 1884,
  kStringTooLong = 1903,
  kInvalidDate = 2034,
  kTimeLimit = 2100,  // a restricted expression ran past its time
};
}  // namespace err

class XbaseError : public std::runtime_error {
 public:
  XbaseError(int code, std::string item, const std::string& what)
      : std::runtime_error(what), code_(code), item_(std::move(item)) {}

  int code() const { return code_; }
  const std::string& item() const { return item_; }

 private:
  int code_;
  std::string item_;
};

}  // namespace vy
