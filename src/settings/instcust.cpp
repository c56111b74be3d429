#include "settings/instcust.h"

#include <set>

#include "platform/expr/error.h"
#include "platform/table/files.h"
#include "platform/text/text.h"

namespace vy::settings {
namespace {

using dictcheck::DictRow;

class CustomerCheck {
 public:
  CustomerCheck(const std::string& dataDir, const std::string& dictionary, InstverFrame& frame)
      : dir_(dataDir), name_(text::upper(dictionary)), frame_(frame) {}
  int run(std::string& file);

 private:
  std::string path(const std::string& file) const { return table::resolvePath(dir_ + "/" + file); }
  void fail(int code, std::string text, int message = 0) {
    code_ = code;
    text_ = std::move(text);
    if (message) frame_.message(message);
  }
  void dictionary();
  void memoFiles();
  void readOnly();
  void structure();

  std::string dir_, name_;
  InstverFrame& frame_;
  int code_ = 0;
  std::string text_;
  std::vector<DictRow> rows_;
};

void CustomerCheck::dictionary() {
  const std::string dbf = path(name_ + ".dbf");
  const bool there = table::fileExists(dbf);
  if (there && !table::fileExists(table::siblingPath(dbf, "fpt"))) return fail(-109, name_ + " memo file is missing");
  if (!there) return fail(-174, name_ + " table was not found", 513);
  try {
    rows_ = dictcheck::readDictionary(dbf);
  } catch (const XbaseError&) {
    return fail(-172, name_ + " memo file is read only/invalid", 512);
  }
}

void CustomerCheck::memoFiles() {
  if (!table::fileExists(path("cust_old.dbf"))) return;
  std::set<std::string> memoTables;
  try {
    for (const DictRow& r : dictcheck::readDictionary(path("cust_old.dbf")))
      if (r.type == "M") memoTables.insert(r.dbf);
  } catch (const XbaseError&) {
    return;  // an unreadable snapshot shows as a difference later
  }
  for (const std::string& dbf : dictcheck::filesWith(dir_, "DBF")) {
    const std::string stem = dictcheck::upperStem(dbf);
    if (memoTables.count(stem) && !table::fileExists(table::siblingPath(dbf, "fpt")))
      return fail(-198, "Missing memo file is " + stem + ".FPT");
  }
}

void CustomerCheck::readOnly() {
  std::set<std::string> tables;
  for (const DictRow& r : rows_)
    if (r.entry == "TABLE" && !r.dbf.empty()) tables.insert(r.dbf);
  struct Kind {
    const char* ext;
    int code, message;
    const char* text;
  };
  for (const Kind& k : {Kind{"DBF", -187, 507, "No tables were found in folder "},
                        Kind{"FPT", -188, 508, "No memo files were found in folder "},
                        Kind{"CDX", -189, 509, "No index files were found in folder "}}) {
    if (code_ != 0 && k.code != -187) return;
    std::vector<std::string> files = dictcheck::filesWith(dir_, k.ext);
    for (const std::string& f : files)
      if (tables.count(dictcheck::upperStem(f))) dictcheck::clearReadOnly(f);
    if (files.empty()) fail(k.code, k.text + dir_, k.message);
  }
}

void CustomerCheck::structure() {
  if (!table::fileExists(path("cust_old.dbf"))) return fail(180, "CUST_OLD");
  std::vector<DictRow> old;
  try {
    old = dictcheck::readDictionary(path("cust_old.dbf"));
  } catch (const XbaseError&) {
    return fail(190, name_ + " and CUST_OLD files are different");
  }
  std::vector<DictRow> mine = rows_;
  dictcheck::sortForWalk(mine);
  dictcheck::sortForWalk(old);
  if (mine != old) return fail(190, name_ + " and CUST_OLD files are different");
  const dictcheck::WalkCodes codes{.missing = 191, .denied = -186, .tableFault = -185, .indexFault = 186,
                                   .type = 192, .width = 193, .decimals = 194, .field = 195, .tagKey = 196,
                                   .tag = 197, .userFields = false, .namesFaultFile = false,
                                   .messageTableFault = 0};
  code_ = dictcheck::walkStructure(dir_, mine, codes, text_);
}

int CustomerCheck::run(std::string& file) {
  frame_.progress(510);
  dictionary();
  if (code_ == 0) memoFiles();
  if (code_ == 0 || code_ == -198) readOnly();
  if (code_ == 0) structure();
  frame_.progressDone();
  file = text_;
  return code_;
}

}  // namespace

int instcust(const std::string& dataDir, const std::string& dictionary, InstverFrame* frame, std::string& file) {
  InstverFrame none;
  CustomerCheck check(dataDir, dictionary, frame ? *frame : none);
  return check.run(file);
}

}  // namespace vy::settings
