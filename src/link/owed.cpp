#include "link/owed.h"

#include "frame/tables.h"
#include "link/vycomm.h"

namespace vy::link {

const std::vector<OwedSend>& owed_sends() {
  const std::string newest(1, static_cast<char>(248));
  // No warnings from the resends of the status poll: their failures come again at each poll.
  static const std::vector<OwedSend> kSends = {
      {'S', &PollRow::SetSend, "update_setups", {newest, "T"}},
      {'T', &PollRow::ToolSend, "update_tools", {" "}},
      {'K', &PollRow::locksend, "update_locks", {" "}},
      {'P', &PollRow::PrintSend, "reset_controller_print_defaults", {"T"}},
      {'A', &PollRow::AxisSend, "update_axis", {" "}},
      {'C', &PollRow::PcodeSend, "update_pcodes", {}},
      {'U', &PollRow::UserSend, "reset_controller_user_captions", {}},
      {'M', &PollRow::PLCMSend, "reset_plc_messages", {"T"}},
      {'R', &PollRow::kerfsend, "update_tile_kerf", {" "}},
      {'D', &PollRow::DelaySend, "reset_downtime_codes", {"T"}},
      {'X', &PollRow::ScrapSend, "reset_scrap_codes", {"T"}},
      {'E', &PollRow::EmploySend, "reset_employee_id_codes", {"T"}},
      {'L', &PollRow::CustomSend, "reset_custom_list", {"T"}},
      {'Q', &PollRow::QuerySend, "reset_query_list", {"T"}},
      {'B', &PollRow::SetListSend, "reset_setup_list", {"T"}},
      {'O', &PollRow::ToolListSend, "reset_tool_list", {"T"}},
  };
  return kSends;
}

std::string owed_text(const PollRow& row) {
  std::string text;
  for (const OwedSend& s : owed_sends())
    if (row.*s.flag) text += s.letter;
  return text;
}

void take_owed(PollRow& row, std::string_view text) {
  for (const OwedSend& s : owed_sends())
    if (text.find(s.letter) != std::string_view::npos) row.*s.flag = true;
}

void vycomm::keep_owed(PollRow& row) {
  const std::string owed = owed_text(row);
  if (owed == row.owed_kept) return;
  frame::TableUse poll(program, session, "poll", std::string("machine"));
  if (!poll.ok() || poll->table().fieldIndex("pendsend") < 0 || !poll->seek(Value::number(row.Machine))) return;
  poll->replace("pendsend", Value::text(owed));
  poll->table().sync();
  row.owed_kept = owed;
}

void vycomm::keep_owed(double machine) {
  if (PollRow* row = poll_row(machine)) keep_owed(*row);
}

}  // namespace vy::link
