/*
 * Gathers one label's data by copying first matching rows from several tables into a field map,
 * while a parallel list records each column's definition. The joins run in sequence, since later
 * keys come from fields that earlier copies filled in. Computed values and the time stamp are
 * added next, and throughTable then writes the map to a temporary table built from the definitions
 * and reads it back. Every value meant for the label therefore needs both a map entry and a
 * definition.
 */
#include "labels/samples.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "frame/ids.h"
#include "frame/program.h"
#include "platform/table/session.h"
#include "platform/table/table.h"
#include "platform/table/transfer.h"
#include "platform/text/text.h"

namespace vy::labels {
namespace {

struct Match {
  const char* field;
  Value value;  // text compared trimmed, numbers exactly
};
struct Pick {
  const char* field;
  const char* as = nullptr;  // the sample's name, when not the field's
};

// Copies the fields of the first live row matching every key into the sample, with their
// definitions; the blank values of the fields without such a row. False without one.
bool copyRow(const std::string& path, const std::vector<Match>& keys, const std::vector<Pick>& fields, SampleData& d,
             std::vector<table::FieldDef>& defs) {
  // A missing file leaves the table null: each field index is then -1, the record loop does not
  // run and the blank values are used.
  std::unique_ptr<table::Table> t;
  if (std::filesystem::exists(path)) t = table::Table::open(path, {.readOnly = true});
  const auto index = [&](const char* f) { return t ? t->fieldIndex(f) : -1; };
  for (const Pick& f : fields) {
    const int i = index(f.field);
    // A field the table lacks still gets a one-character column, so that the temporary table has
    // the same column names on every installation.
    defs.push_back(i < 0 ? table::FieldDef{f.field, 'C', 1} : t->layout().fields[static_cast<size_t>(i)].def);
    defs.back().name = text::upper(f.as ? f.as : f.field);
  }
  std::string rec;
  const auto matches = [&] {
    for (const Match& k : keys) {
      const int i = index(k.field);
      // A key field the table lacks matches no row, instead of being ignored.
      if (i < 0) return false;
      const Value v = t->value(rec, i);
      // The type of the key, not that of the column, decides how the two are compared.
      if (k.value.type() == 'N' ? v.asNumber() != k.value.asNumber() : text::trim(v.asText()) != text::trim(k.value.asText()))
        return false;
    }
    return true;
  };
  // Record numbers start at 1, and the scan follows the physical order of the file, so "first"
  // means lowest record number.
  for (uint32_t n = 1; t && n <= t->recordCount(); ++n) {
    if (!t->read(n, rec) || table::Table::deleted(rec) || !matches()) continue;
    for (const Pick& f : fields) d.fields[text::upper(f.as ? f.as : f.field)] = t->value(rec, index(f.field));
    return true;
  }
  // This call's definitions are the last ones in the list. With 9 coil fields already there and 5
  // material fields added, the size is 14 and the first blank goes to the name at 14 - 5 + 0 = 9.
  for (size_t i = 0; i < fields.size(); ++i)
    d.fields[defs[defs.size() - fields.size() + i].name] = table::emptyValue(defs[defs.size() - fields.size() + i]);
  return false;
}

void remove_table(const std::string& path) {
  // The path is still empty when making the temporary name was what failed.
  if (path.empty()) return;
  std::error_code ec;
  // The error code keeps a missing .fpt or .cdx from throwing.
  for (const char* ext : {".dbf", ".fpt", ".cdx"}) std::filesystem::remove(std::filesystem::path(path).replace_extension(ext), ec);
}

std::string clockText(DateTime now) {
  // Midnight and noon both show as 12. For 47100000 ms the minutes are 785 and the hour is 13,
  // giving "01:05 PM".
  const int mins = now.ms / 60000, h = mins / 60;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d %s", h % 12 == 0 ? 12 : h % 12, mins % 60, h < 12 ? "AM" : "PM");
  return buf;
}

std::string shortDate(DateTime now) {
  int y = 0, m = 0, d = 0;
  Date{now.jd}.toYmd(y, m, d);
  char buf[16];
  // Two-digit year: 2005 prints as 05. The text is eight characters long, the width stamp gives
  // its column.
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", m, d, y % 100);
  return buf;
}

void stamp(SampleData& d, std::vector<table::FieldDef>& defs, DateTime now) {
  d.fields["TIME"] = Value::text(clockText(now));
  d.fields["DATE"] = Value::text(shortDate(now));
  defs.insert(defs.end(), {{"TIME", 'C', 8}, {"DATE", 'C', 8}});
}

// The row through the one-row table `sampdata` in the temporary folder, deleted after.
std::optional<SampleData> throughTable(const frame::Program& p, SampleData d, const std::vector<table::FieldDef>& defs) {
  std::string path;
  try {
    path = frame::tempfilename(p, "dbf");
    table::Table::create(path, defs, {}, true);
    table::Session session;
    table::WorkArea& sample = session.use(path, {.alias = "sampdata", .exclusive = true});
    std::vector<std::pair<std::string, Value>> values(d.fields.begin(), d.fields.end());
    sample.append(values);
    sample.goTop();
    SampleData out = sampleRow(sample);
    // The totals are not columns of the table and would be lost without this copy.
    out.ttllength = d.ttllength;
    out.ttlweight = d.ttlweight;
    // The table is closed before its files are removed, since an open file may refuse deletion.
    session.closeAll();
    remove_table(path);
    return out;
  } catch (const std::exception&) {
    // The path is declared outside the try block to be reachable here; the session inside has been
    // destroyed by this point.
    remove_table(path);
    return std::nullopt;
  }
}

const std::vector<Pick> kMaterial = {{"GAUGE"}, {"COLOR"}, {"WIDTH"}, {"LB_FT"}, {"THICKNESS"}};

}  // namespace

std::optional<SampleData> coilSample(const frame::Program& p, const std::string& coil, DateTime now) {
  SampleData d;
  std::vector<table::FieldDef> defs;
  const std::string number = text::trim(coil);
  const bool known = copyRow(p.datadir + "coils.dbf", {{"INVCOIL", Value::text(number)}},
                             {{"INVCOIL"}, {"MATERIAL"}, {"DESC"}, {"DATEIN"}, {"L_START"}, {"L_USED"}, {"VENDOR"},
                              {"WEIGHT"}, {"HEATNBR"}},
                             d, defs);
  // The map is changed before the material join, so "No record" is also the key looked up there,
  // which normally leaves the material fields blank.
  if (!known) {
    d.fields["INVCOIL"] = Value::text(number.empty() ? "No coil number" : number);
    d.fields["MATERIAL"] = d.fields["DESC"] = Value::text("No record");
  }
  copyRow(p.datadir + "material.dbf", {{"MATERIAL", d.fields["MATERIAL"]}}, kMaterial, d, defs);
  // With 5000 at the start, 1200 used and 1.5 lb per foot, the remaining length is 3800 and the
  // remaining weight 5700.
  const double remain = d.fields["L_START"].asNumber() - d.fields["L_USED"].asNumber();
  d.fields["L_REMAIN"] = Value::number(remain);
  d.fields["W_REMAIN"] = Value::number(remain * d.fields["LB_FT"].asNumber());
  defs.insert(defs.end(), {{"L_REMAIN", 'N', 9, 3}, {"W_REMAIN", 'N', 10, 4}});
  stamp(d, defs, now);
  return throughTable(p, std::move(d), defs);
}

// Settles the order id first, then joins outward from the order. Items must be read before
// bundles, which need the item's BUNDLE, and the order before machine, coils and material, which
// need its PCODE and MATERIAL.
std::optional<SampleData> orderSample(const frame::Program& p, double ordid, DateTime now) {
  {  // the order, else the last order by id
    table::Session s;
    if (std::filesystem::exists(p.datadir + "schedule.dbf")) {
      table::WorkArea& schedule = s.use(p.datadir + "schedule.dbf", {.readOnly = true});
      schedule.setOrder("ordid");
      // With ids 10, 12 and 15, asking for 13 finds nothing and takes 15. An empty table gives 0;
      // a missing table leaves the id as it was passed.
      if (ordid == 0 || !schedule.seek(Value::number(ordid))) {
        schedule.goBottom();
        ordid = schedule.eof() ? 0 : schedule.field("ordid").asNumber();
      }
    }
  }
  SampleData d;
  std::vector<table::FieldDef> defs;
  const std::string& dir = p.datadir;
  // USER1 to USER5 occur in the order, item and bundle tables alike. The map has one entry per
  // name, so without the prefixed names each join would overwrite the values of the one before.
  copyRow(dir + "schedule.dbf", {{"ORDID", Value::number(ordid)}},
          {{"ORDER"}, {"MATERIAL"}, {"PCODE"}, {"ORDID"}, {"USER1", "ORDUSER1"}, {"USER2", "ORDUSER2"},
           {"USER3", "ORDUSER3"}, {"USER4", "ORDUSER4"}, {"USER5", "ORDUSER5"}, {"CUSTNAME"}, {"CUSTADDR1"},
           {"CUSTADDR2"}, {"CUSTCITY"}, {"CUSTSTATE"}, {"CUSTZIP"}, {"CUSTCNTRY"}, {"WORKORDER"}, {"CUSTINSTR"},
           {"STAGEBAY"}, {"LOADDOCK"}, {"REQ_DATE"}, {"TRUCKNBR"}, {"MACHINE"}},
          d, defs);
  copyRow(dir + "machine.dbf", {{"PCODE", d.fields["PCODE"]}}, {{"DESC"}, {"FINWIDTH"}}, d, defs);
  copyRow(dir + "coils.dbf", {{"MATERIAL", d.fields["MATERIAL"]}}, {{"INVCOIL"}}, d, defs);
  copyRow(dir + "items.dbf", {{"ORDID", Value::number(ordid)}},
          {{"ITMID"}, {"BUNDLE"}, {"QTY"}, {"QDONE"}, {"LENGTH"}, {"PATTERN"}, {"OPTION"}, {"PART_NUM"},
           {"USER1", "ITMUSER1"}, {"USER2", "ITMUSER2"}, {"USER3", "ITMUSER3"}, {"USER4", "ITMUSER4"},
           {"USER5", "ITMUSER5"}, {"MSG_TEXT"}, {"BNDLECDE"}},
          d, defs);
  copyRow(dir + "bundles.dbf", {{"ORDID", Value::number(ordid)}, {"BUNDLE", d.fields["BUNDLE"]}},
          {{"BNDID"}, {"USER1", "BNDUSER1"}, {"USER2", "BNDUSER2"}, {"USER3", "BNDUSER3"}, {"USER4", "BNDUSER4"},
           {"USER5", "BNDUSER5"}},
          d, defs);
  copyRow(dir + "material.dbf", {{"MATERIAL", d.fields["MATERIAL"]}}, kMaterial, d, defs);
  const double qty = d.fields["QTY"].asNumber(), length = d.fields["LENGTH"].asNumber();
  const bool a = text::trim(d.fields["OPTION"].asText()) == "A";
  d.fields["QTYREM"] = Value::number(qty - d.fields["QDONE"].asNumber());
  d.fields["EMPLOYEE"] = Value::number(0);
  d.fields["BNDCOUNT"] = Value::number(999);
  defs.insert(defs.end(), {{"QTYREM", 'N', 6}, {"EMPLOYEE", 'N', 7}, {"BNDCOUNT", 'N', 3}});
  stamp(d, defs, now);
  // For quantity 10, length 120 and 2 lb per foot, the totals are 1200 and 10 * 120 / 12 * 2 =
  // 200. With option "A" they are 2400 and 400: dividing by 6 doubles the length in feet.
  d.ttllength = qty * (a ? length * 2 : length);
  d.ttlweight = qty * (a ? length / 6 : length / 12) * d.fields["LB_FT"].asNumber();
  return throughTable(p, std::move(d), defs);
}

// Returns the trimmed coil unchanged when it is in the table or when there is no table to check it
// against. Otherwise it gives the last coil, or empty text for an empty table.
std::string coilOrLast(const frame::Program& p, const std::string& coil) {
  const std::string number = text::trim(coil);
  if (!std::filesystem::exists(p.datadir + "coils.dbf")) return number;
  table::Session s;
  table::WorkArea& coils = s.use(p.datadir + "coils.dbf", {.readOnly = true});
  coils.setOrder("invcoil");
  // An empty number skips the walk and goes straight to the last coil.
  for (coils.goTop(); !number.empty() && !coils.eof(); coils.skip())
    if (text::trim(coils.field("invcoil").asText()) == number) return number;
  coils.goBottom();
  return coils.eof() ? std::string() : text::trim(coils.field("invcoil").asText());
}

}  // namespace vy::labels
