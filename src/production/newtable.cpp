/*
 * Copies a template's field list and creates missing tables, with both creation overloads sharing
 * one existence check and failure policy.
 */
#include "production/newtable.h"

#include "frame/tables.h"
#include "link/vycomm.h"
#include "platform/table/table.h"

namespace vy::production {

// The result is a copy, so it outlives `use`.
std::optional<std::vector<table::FieldDef>> template_fields(link::vycomm& e, const std::string& name) {
  frame::TableUse use(e.program, e.session, name);
  if (!use.ok()) return std::nullopt;
  return use->table().fields();
}

bool create_whole(const std::string& path, const std::function<void(const std::string&)>& make) {
  if (!frame::table_to_make(path)) return true;
  try {
    return frame::make_whole(path, make);
  } catch (const XbaseError& x) {
    // Other table errors end here and reach the false return; the catch below never sees them.
    if (x.code() == err::kDiskFull) throw;
  } catch (const std::exception&) {
  }
  return false;
}

bool create_whole(const std::string& path, const std::vector<table::FieldDef>& fields) {
  return create_whole(path, [&](const std::string& beside) { table::Table::create(beside, fields, {}, true); });
}

}  // namespace vy::production
