#include "production/newtable.h"

#include <unistd.h>

#include <filesystem>

#include "frame/folder.h"
#include "frame/tables.h"
#include "link/vycomm.h"
#include "platform/table/table.h"

namespace vy::production {

namespace fs = std::filesystem;

std::optional<std::vector<table::FieldDef>> template_fields(link::vycomm& e, const std::string& name) {
  frame::TableUse use(e.program, e.session, name);
  if (!use.ok()) return std::nullopt;
  return use->table().fields();
}

bool create_whole(const std::string& path, const std::vector<table::FieldDef>& fields) {
  std::error_code ec;
  if (fs::exists(path, ec)) return true;
  const fs::path target(path);
  const std::string temp =
      (target.parent_path() / ("~" + std::to_string(::getpid()) + "_" + target.filename().string())).string();
  try {
    table::Table::create(temp, fields, {}, true);
  } catch (const std::exception&) {
    fs::remove(temp, ec);
    return false;
  }
  frame::rename_noreplace(temp, path);
  fs::remove(temp, ec);
  return fs::exists(path, ec);
}

}  // namespace vy::production
