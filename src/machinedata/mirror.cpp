/*
 * Finds the rows a machine has for one library and replaces its mirror rows, using the finder to
 * collect record numbers before deleting, so no walk runs over rows being removed.
 */
#include "machinedata/mirror.h"

#include "link/vycomm.h"
#include "platform/text/text.h"

namespace vy::machinedata {

std::vector<uint32_t> library_rows(table::WorkArea& area, double machine, const std::string& library) {
  area.setOrder("");
  std::vector<uint32_t> rows;
  for (area.goTop(); !area.eof(); area.skip())
    if (!area.isDeleted() && area.field("machine").asNumber() == machine &&
        text::trim(area.field("library").asText()) == text::trim(library))
      rows.push_back(area.recno());
  return rows;
}

void replace_mirror(link::vycomm& e, table::WorkArea& area, table::WorkArea& poll, double machine,
                    const std::vector<RowValues>& rows) {
  for (uint32_t recno : library_rows(area, machine, "")) {
    area.go(recno);
    area.deleteRecord();
  }
  // Taken once before the loop, so all rows of one replacement carry the same time.
  const Value now = Value::dateTime(e.program.clock->now());
  // Each row is copied, leaving the caller's set without the added fields.
  for (RowValues values : rows) {
    values.insert(values.end(), {{"machine", Value::number(machine)},
                                 {"library", Value::text("")},
                                 {"lib_id", Value::number(0)},
                                 {"auto_id", Value::number(0)},
                                 {"datetm", now},
                                 {"model", poll.field("model")},
                                 {"version", poll.field("version")},
                                 {"uart_ver", poll.field("uart_ver")}});
    area.append(values);
  }
}

}  // namespace vy::machinedata
