// The production record a controller uploads: its head and its body by record type and
// interface level, read into one value.
//
// Below level 2.0 the fields stand in fixed columns, level 1.11 has layouts of its own, and
// from 2.0 the fields are separated by "$". Every field is read the same way for every
// reader: the fetch loop (head, repeat test, type 1 reason), the record parse and the SPC
// and error readers. Fields a type does not carry stay empty or 0.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/expr/value.h"

namespace vy::production {

// What the layout of one controller depends on, and the customer hooks of level 1.11.
struct RecordContext {
  double level = 3.29;      // interface level (`uart_ver`)
  bool multiplier = false;  // the line reports lengths in feet
  bool hvac = false;        // the program's variant text holds "HVAC"
  double machine = 0;
  std::string pcode;  // the controller's current product code
  // Level 1.11: the material of gauge, colour and width, and the product code of order,
  // material (which it may change), current product code, item id and machine. Without a
  // hook the material is empty and the product code the current one.
  std::function<std::string(double gauge, const std::string& colour, double width)> kelm_material;
  std::function<std::string(const std::string& order, std::string& material, const std::string& pcode,
                            const std::string& item_id, double machine)>
      kelm_pcode;
};

struct ProductionRecord {
  std::string text;  // the record as received, unit id first
  std::string unit;
  double records_left = 0;  // "*" anywhere reads 9999
  char type = ' ';
  std::string date_text;  // the 8 characters as sent
  Date date;              // empty when it cannot be read
  std::string time;       // trimmed, filled on the left with "0" to 8 characters

  // Production, coil change, run mode, delay, order request.
  std::string address, order, material, pcode;
  double bundle = 0, qty = 0;
  double length = 0;         // inches, scaled
  std::string length_text;   // from 3.29: the trimmed text as sent, for item matching
  std::string pattern, option, invcoil, ordertype;
  double footage = 0;        // inches, scaled
  double code_val = 0;       // type 1: the scrap code; types 3 and 7: the delay code
  std::string reason;        // type 1, 2: the letter; type 6: the reason code
  double holecount = 0, offset = 0;
  double employ_id = 0;
  bool has_employee = false;  // the record carries an employee id
  std::string item_id;        // level 1.11

  // HVAC variant.
  double ptype = 0, height = 0, width = 0, lock = 0;
  std::string height_text, width_text, VE, CO, P;

  // List selection (8), trigger answer (C), product-code change (A at 1.11), cleared (F).
  double listid = 0, listtrigr = 0;
  std::string list_type, data_type, value;  // value: types 8 and C (override applied)
  std::string listtext;                      // type A at 1.11
  std::string body;                          // type F: from $1+18 to the end

  // Controller error text (E).
  std::string kind, description;

  // SPC samples (9 raw, A capability study, B control chart); lengths scaled.
  struct Spc {
    std::string address, attribute, syncstat, qcerrors;
    double temp = 0, smpindex = 0, smpsize = 0, avgcounts = 0, instcounts = 0;
    double plength[5] = {}, mlength[5] = {};
    Date smpdate;          // type 9: the record's own date and time
    std::string smptime;   // empty with an empty date
  } spc;
};

// The head: unit id, records left, type, date and time. Also the position where the body
// starts.
ProductionRecord read_head(std::string_view text, double level);

// The whole record; the body only when records left is above 0.
ProductionRecord parse_record(std::string_view text, const RecordContext& context);

// The text the controller row keeps of its last record (`Last_Prod`): from 2.0 everything
// after the first "$", trailing blanks removed; below 2.0 the 100 characters from position 7,
// trimmed.
std::string last_prod_text(std::string_view text, double level);

// The reason letter of a type 1 record where the fetch loop looks for it; blank when none.
char type1_reason(std::string_view text, double level, bool hvac);

// A field read as a number: blanks, sign, digits with one point, an exponent; 0 when the text
// does not start with a number.
double record_number(std::string_view field);

// A length or footage in inches as the history row keeps it (three decimals); sums and
// comparisons of lengths are made at this precision, as lengths like 10.1 are not exact in
// binary.
double stored_length(double inches);

// "mm/dd/yy" of a controller: years below 80 are 20yy; empty when it cannot be read.
Date record_date(std::string_view text);

}  // namespace vy::production
