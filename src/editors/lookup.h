// The lookup lists of the editors' combo boxes, without their window: the codes of a lookup
// table (materials, product codes, machines, groups, customers), the record's own value when
// the table lacks it, and an add row; the check of a chosen value, which refuses a code that
// is not defined (Correct, Add, Revert) and fills in the code the definition screen created;
// the customer lookup that copies a customer's address into an order; the fixed list of
// states and provinces; the machine selection list.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frame/program.h"
#include "platform/table/session.h"

namespace vy::editors {

enum class LookupKind { Material, ProductCode, Machine, DelayGroup, ScrapGroup, WorkGroup, Customer };

// Where a kind's list comes from and what it does with a new code.
struct LookupSource {
  LookupKind kind;
  const char* table;     // the lookup table (file stem in the data folder)
  const char* code;      // its code field
  const char* desc;      // its second column; "" none
  const char* add_code;  // the add row's code ("" for the kinds whose add row is its text)
  const char* add_text;  // the add row's text
  int message;           // the refusal; 0: the text "Product code not defined!"
  const char* screen;    // the definition screen
  const char* field;     // the record's field the code goes into
  bool numeric;          // codes are numbers
  bool array;            // always rebuilt (machines, groups)
};
const LookupSource& lookup_source(LookupKind kind);

struct LookupRow {
  enum Kind { Code, Current, Add };
  std::string code, desc;
  Kind kind = Code;
  friend bool operator==(const LookupRow&, const LookupRow&) = default;
};

// The sorted distinct non-empty codes of the kind's table (with their second column).
std::vector<LookupRow> lookup_codes(const std::string& datadir, const LookupSource& source);

// What the definition screen of a lookup table does: shows it for a new code (the value the
// user typed is proposed) and gives the code the user created there, none when nothing was.
using DefineScreen = std::function<std::optional<std::string>(const LookupSource&, const std::string& proposed)>;

// One combo box of a grid column over the record of `area`.
class LookupCombo {
 public:
  LookupCombo(frame::Program& program, LookupKind kind, DefineScreen define);

  const LookupSource& source() const { return source_; }
  // The list as built last: codes, the record's value when missing, the add row.
  const std::vector<LookupRow>& rows() const { return rows_; }
  const std::string& notinlist() const { return notinlist_; }
  bool noaddgrp = false;  // groups: no add row
  // Machines: the list is built only while the main program's main window (MAINPOLL) is open
  // and otherwise keeps what it had; none given counts as not open.
  std::function<bool()> main_window;

  // Init and DropDown: the list, re-read when the table's file was written since the last
  // build (always for the array kinds), topped up with the record's value. An array kind whose
  // table cannot be read lists the record's value and the add row.
  void refreshitemlist(table::WorkArea& record, bool initial = false);
  // When: the value and record at entry.
  void when(table::WorkArea& record);

  enum class Verdict { Accepted, Refused, Reverted, Added };
  // Valid of a chosen or typed value (written into the record's field first): refuses an
  // undefined code with the kind's question (Correct, Add, Revert); Add and the add row open
  // the definition screen, and the code it created goes into the record.
  Verdict valid(table::WorkArea& record, const std::string& value);
  // Save and Revert become live (the form's buttons).
  std::function<void()> enable_save;
  // Customers: picks one of several customers the value names (index, -1 none).
  std::function<int(const std::vector<std::string>&)> choose_customer;

 private:
  bool matches(const std::string& value) const;
  Verdict add(table::WorkArea& record, const std::string& proposed);
  void write(table::WorkArea& record, const std::string& code);

  frame::Program& p_;
  const LookupSource& source_;
  DefineScreen define_;
  std::vector<LookupRow> rows_;
  std::string notinlist_;
  std::string entryvalue_;
  long long lastupdate_ = -1;  // the table file's write time at the last build (seconds)
};

// The customer a typed value names: an exact code, else an exact name, else the only customer
// whose code or name begins with it (case ignored). Several prefix matches are `ambiguous`.
struct CustomerMatch {
  std::optional<uint32_t> recno;   // the customer's record in custinfo
  std::vector<uint32_t> ambiguous;  // the candidates when the value names several
};
CustomerMatch find_customer(table::WorkArea& custinfo, const std::string& value);
// Copies the customer's name and address into the current record: the eight customer fields
// of schedule and korders, the name alone of wrkorder; false for other tables.
bool copy_customer(table::WorkArea& custinfo, table::WorkArea& record);
// The customer combo's Valid after its list check: the customer looked up and copied; when
// several match, `choose` picks one of them by index (-1: none).
bool pick_customer(const std::string& datadir, table::WorkArea& record, const std::string& value,
                   const std::function<int(const std::vector<std::string>&)>& choose);

// The states and provinces: code, name, country ("USA" or "CAN").
struct StateRow {
  const char* code;
  const char* name;
  const char* country;
};
const std::vector<StateRow>& state_rows();

// The machine selection list: "All Machines", the work groups the active machines use, then
// each active machine; columns description, value (machine number in 3 characters, group
// code or blanks) and kind ("A", "W", "M").
struct MachineChoice {
  std::string desc, value, group, kind;
  friend bool operator==(const MachineChoice&, const MachineChoice&) = default;
};
std::optional<std::vector<MachineChoice>> machine_choices(const std::string& datadir);

}  // namespace vy::editors
