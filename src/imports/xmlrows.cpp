/*
 * Keeps rows in two layers in memory and moves them from the first to the second. Record data
 * enters the temporary tables through `find_or_append`, `append` and `append_punch`; `merge`
 * carries it into the import rows, and `write` hands those to a work area. Both layers index rows
 * by their position in a vector, so import rows are marked as gone, not erased. `create` must come
 * before `merge`, which skips a table that does not exist.
 */
#include "imports/xmlrows.h"

#include <cstdio>

#include "platform/text/text.h"

namespace vy::imports {

namespace {

// The merge key of each import table.
const std::vector<std::vector<std::string>> kKeys = {
    {"order_", "material", "pcode", "item_id"},  // imp_ord
    {"order_", "material", "pcode", "bundle"},   // bundlein
    {"material"},                                // imp_matl
    {"pcode", "machine"},                        // imppcode
    {"part_num"},                                // xmp_part: a part's rows as a whole
    {"custcode"},                                // imp_cust
    {"invcoil"},                                 // coilin
};
// Part number comes first, so the same hole in two parts stays two rows.
const std::vector<std::string> kPunchKey = {"part_num", "pnchtype", "pnchname", "offset", "x_refalpha",
                                            "y_offset", "y_refalpha", "holesize", "holewidth"};
// The order of the merge.
constexpr XmlTable kMergeOrder[] = {XmlTable::Cust, XmlTable::Pcode, XmlTable::Matl, XmlTable::Bnd,
                                    XmlTable::Ord,  XmlTable::Part,  XmlTable::Coil};

// A value as keys compare it: text without trailing blanks, numbers written out.
std::string key_text(const XmlRow& row, const std::string& field) {
  // A missing field and a blank value give the same key part.
  const auto it = row.find(field);
  if (it == row.end() || it->second.isEmpty()) return {};
  // Six decimals make 12.5 and 12.50 both "12.500000"; numbers that differ only beyond the sixth
  // decimal share a key.
  if (it->second.isNumeric()) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.6f", it->second.asNumber());
    return buf;
  }
  return text::rtrim(it->second.asText());
}

// The separator after each value keeps neighbours apart: "ab","c" and "a","bc" would otherwise
// both join to "abc".
std::string joined(const XmlRow& row, const std::vector<std::string>& fields) {
  std::string k;
  for (const std::string& f : fields) (k += key_text(row, f)) += '\x1f';
  return k;
}

}  // namespace

XmlRows::XmlRows(std::vector<std::vector<table::FieldDef>> fields) {
  for (const auto& table : fields) {
    std::map<std::string, table::FieldDef> byname;
    for (const table::FieldDef& f : table) byname[text::lower(f.name)] = f;
    fields_.push_back(std::move(byname));
  }
}

// `field` must be in lower case, as the constructor stores the names. Unknown fields and values
// that are not text pass unchanged.
Value XmlRows::fit(XmlTable t, const std::string& field, Value v) const {
  const auto it = fields_[idx(t)].find(field);
  if (it != fields_[idx(t)].end() && v.type() == 'C' && it->second.type == 'C' && v.asText().size() > static_cast<size_t>(it->second.width))
    return Value::text(v.asText().substr(0, it->second.width));
  return v;
}

std::string XmlRows::key_of(XmlTable t, const XmlRow& row) const { return joined(row, kKeys[idx(t)]); }

void XmlRows::drop_temporary() {
  for (Temp& t : temp_) t = Temp{};
}

// Rows not yet merged are lost here; the table still exists afterwards, but is not dirty until
// something is written.
void XmlRows::empty(XmlTable t) {
  Temp& temp = temp_[idx(t)];
  const bool exists = temp.exists;
  temp = Temp{};
  temp.exists = exists;
}

// The reference holds only until the next row is added to the same table, since the vector may
// move its rows. The table becomes dirty even when the row was found, because the caller can
// change it.
XmlRow& XmlRows::find_or_append(XmlTable t, const XmlRow& key_row, bool& appended) {
  Temp& temp = temp_[idx(t)];
  temp.dirty = true;
  const std::string key = key_of(t, key_row);
  const auto [it, added] = temp.at.emplace(key, temp.rows.size());
  appended = added;
  if (added) temp.rows.push_back(key_row);
  return temp.rows[it->second];
}

void XmlRows::append(XmlTable t, XmlRow row) {
  Temp& temp = temp_[idx(t)];
  temp.dirty = true;
  temp.rows.push_back(std::move(row));
}

void XmlRows::append_punch(XmlRow row) {
  Temp& temp = temp_[idx(XmlTable::Part)];
  if (temp.punches.insert(joined(row, kPunchKey)).second) append(XmlTable::Part, std::move(row));
}

// The row enters no index, so a later `merge` neither replaces it nor marks it as gone.
void XmlRows::take(XmlTable t, XmlRow row) {
  Import& imp = import_[idx(t)];
  imp.rows.push_back(std::move(row));
  imp.gone.push_back(false);
  ++imp.live;
}

void XmlRows::merge() {
  // A temporary table keeps its last record's rows, and each record start of a kind empties
  // the one table of that kind: carrying a table again that nothing wrote since its last
  // merge leaves the import rows as they are, so only the tables written since are carried.
  for (XmlTable t : kMergeOrder) {
    Temp& temp = temp_[idx(t)];
    if (!temp.exists || !temp.dirty) continue;
    temp.dirty = false;
    Import& imp = import_[idx(t)];
    if (t == XmlTable::Part) {
      // Old rows go before new ones are added; in a single loop a part's second punch would remove
      // its first. The exchange empties the position list, so `live` drops once per old row.
      for (const XmlRow& r : temp.rows)
        for (size_t at : std::exchange(imp.of_part[key_of(t, r)], {})) {
          imp.gone[at] = true;
          --imp.live;
        }
      for (const XmlRow& r : temp.rows) {
        imp.of_part[key_of(t, r)].push_back(imp.rows.size());
        imp.rows.push_back(r);
        imp.gone.push_back(false);
        ++imp.live;
      }
      continue;
    }
    for (const XmlRow& r : temp.rows) {
      const auto [it, added] = imp.at.emplace(key_of(t, r), imp.rows.size());
      if (added) {
        imp.rows.push_back(r);
        imp.gone.push_back(false);
        ++imp.live;
      } else {
        // The replaced row keeps its position; of two temporary rows with one key, the later one
        // stands.
        imp.rows[it->second] = r;
      }
    }
  }
}

bool XmlRows::any() const {
  for (const Import& imp : import_)
    if (imp.live) return true;
  return false;
}

size_t XmlRows::count(XmlTable t) const { return import_[idx(t)].live; }

std::vector<const XmlRow*> XmlRows::rows(XmlTable t) const {
  const Import& imp = import_[idx(t)];
  std::vector<const XmlRow*> out;
  for (size_t i = 0; i < imp.rows.size(); ++i)
    if (!imp.gone[i]) out.push_back(&imp.rows[i]);
  return out;
}

void XmlRows::write(XmlTable t, table::WorkArea& area) const {
  size_t next = 0;
  write(t, area, next, std::chrono::steady_clock::time_point::max());
}

bool XmlRows::write(XmlTable t, table::WorkArea& area, size_t& next, std::chrono::steady_clock::time_point deadline) const {
  constexpr size_t kRowsBetweenClocks = 256;
  const Import& imp = import_[idx(t)];
  for (size_t n = 1; next < imp.rows.size(); ++next, ++n) {
    // The clock is first read at the 256th row, so a call gets through up to 255 rows even when
    // the deadline has passed. `next` then still points at a row not yet handled.
    if (n % kRowsBetweenClocks == 0 && std::chrono::steady_clock::now() >= deadline) return false;
    if (imp.gone[next]) continue;
    std::vector<std::pair<std::string, Value>> values;
    // Fields the import table does not define are dropped here.
    for (const auto& [field, value] : imp.rows[next])
      if (fields_[idx(t)].count(field)) values.emplace_back(field, value);
    area.append(values);
  }
  return true;
}

}  // namespace vy::imports
