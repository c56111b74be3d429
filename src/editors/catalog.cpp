/*
 * Builds, once, the fixed list of editor set-ups for the plant's tables and looks one up by table
 * name. plant_editors() fills the list through design(), which turns a short row of strings into a
 * title, a one-page configuration and the grid's columns. find_editor() searches that same list
 * and hands out a pointer into it, so callers share one read-only copy.
 */
#include "editors/catalog.h"

#include <algorithm>

#include "platform/text/text.h"

namespace vy::editors {

namespace {

// Gives the design exactly one page, which find_editor() counts on when it reads pages[0]. The
// strings go by position and share one type, so two swapped arguments still compile.
EditorDesign design(std::string title, std::string table, std::string key, std::string tag, std::string dupekey,
                    std::string remembered, std::vector<ColumnDesign> columns, std::string settingskey = {}) {
  EditorDesign d;
  d.title = std::move(title);
  // The name is derived from the table: "machine" becomes "MACHINE_EDIT".
  d.config.name = text::upper(table) + "_EDIT";
  d.config.pages.push_back({table, key, std::move(tag), std::move(dupekey)});
  d.config.settingsfield = std::move(remembered);
  d.config.settingskey = std::move(settingskey);
  d.columns = std::move(columns);
  return d;
}

}  // namespace

const std::vector<EditorDesign>& plant_editors() {
  // Built on the first call and kept until the program ends. A product code may repeat across
  // machines, so its duplicate key joins both: machine 12 with code A1 gives " 12A1", machine 7
  // gives "  7A1".
  static const std::vector<EditorDesign> kEditors = {
      // Product codes per controller: a code is unique on its machine.
      design("Product Codes by Machine", "machine", "pcode", "mac_pcode", "STR(machine,3)+pcode", "MachineEditKey",
             {{"machine", "Machine", 60},
              {"pcode", "Product Code", 120},
              {"desc", "Description", 180},
              {"machid", "Machine ID", 70},
              {"finwidth", "Finished Width", 90},
              {"legheight", "Leg Height", 80},
              {"preferred", "Preferred", 60, true}},
             "machine"),
      design("Materials", "material", "material", "material", "material", "MaterialEditKey",
             {{"material", "Material", 120},
              {"descript", "Description", 180},
              {"gauge", "Gauge", 50},
              {"width", "Width", 70},
              {"color", "Colour", 90},
              {"lb_ft", "Lb/Ft", 60},
              {"cost_lb", "Cost/Lb", 60}}),
      design("Downtime Codes", "delay", "del_code", "del_code", "del_code", "DelayEditKey",
             {{"del_code", "Code", 50},
              {"del_reason", "Reason", 200},
              {"group", "Group", 80},
              {"wrkgroup", "Work Group", 80},
              {"exempt", "Exempt", 60, true}}),
      design("Scrap Codes", "scrcode", "scrcode", "scrcode", "scrcode", "ScrapEditKey",
             {{"scrcode", "Code", 50},
              {"scrdesc", "Description", 200},
              {"group", "Group", 80},
              {"wrkgroup", "Work Group", 80},
              {"exempt", "Exempt", 60, true}}),
      design("Employees", "employee", "employ_id", "employ_id", "employ_id", "EmployeeEditKey",
             {{"employ_id", "Employee ID", 90}, {"name", "Name", 220}}),
      design("Downtime Groups", "group", "group", "group", "group", "GroupEditKey",
             {{"group", "Group", 90}, {"gr_desc", "Description", 220}}),
      design("Scrap Groups", "scrgroup", "group", "group", "group", "ScrGroupEditKey",
             {{"group", "Group", 90}, {"gr_desc", "Description", 220}}),
      design("Work Groups", "wrkgroup", "wrkgroup", "wrkgroup", "wrkgroup", "WrkGroupEditKey",
             {{"wrkgroup", "Work Group", 90}, {"gr_desc", "Description", 220}}),
  };
  return kEditors;
}

const EditorDesign* find_editor(const std::string& table) {
  const auto& all = plant_editors();
  const std::string name = text::upper(table);
  const auto it = std::find_if(all.begin(), all.end(),
                               [&](const EditorDesign& d) { return text::upper(d.config.pages[0].database) == name; });
  // The pointer stays good after the call because the list is static and const; the caller must
  // not free it.
  return it == all.end() ? nullptr : &*it;
}

}  // namespace vy::editors
