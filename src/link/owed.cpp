/*
 * Keeps the debts of a controller in two forms, as flags in its row in memory and as letters in
 * the `poll` table, and turns one into the other through a single table of kinds. Paying runs the
 * kind's job, clears the flag where the job doesn't do so itself, and then stores the letters. The
 * table is written only when the letters differ from those last stored.
 */
#include "link/owed.h"

#include "frame/tables.h"
#include "link/vycomm.h"

namespace vy::link {

// Built once, at the first call, and constant afterwards, so the pointers owed_send gives out stay
// valid.
const std::vector<OwedSend>& owed_sends() {
  const std::string newest(1, static_cast<char>(248));
  // No warnings from the payments of the status poll: their failures come again at each poll.
  static const std::vector<OwedSend> kSends = {
      {'W', &PollRow::ResetSend, "memory_loss_rows", {}, 0, false},
      {'S', &PollRow::SetSend, "update_setups", {newest, "T"}, 0, false},
      {'T', &PollRow::ToolSend, "update_tools", {" "}, 0, false},
      {'K', &PollRow::locksend, "update_locks", {" "}, 0, false},
      {'P', &PollRow::PrintSend, "reset_controller_print_defaults", {"T"}, 2.0, false},
      {'A', &PollRow::AxisSend, "update_axis", {" "}, 2.0, false},
      {'C', &PollRow::PcodeSend, "update_pcodes", {}, 2.0, false},
      {'U', &PollRow::UserSend, "reset_controller_user_captions", {}, 2.0, false},
      {'M', &PollRow::PLCMSend, "reset_plc_messages", {"T"}, 2.0, true},
      {'R', &PollRow::kerfsend, "update_tile_kerf", {" "}, 2.0, false},
      {'D', &PollRow::DelaySend, "reset_downtime_codes", {"T"}, 2.0, true},
      {'X', &PollRow::ScrapSend, "reset_scrap_codes", {"T"}, 2.0, true},
      {'E', &PollRow::EmploySend, "reset_employee_id_codes", {"T"}, 2.0, true},
      {'L', &PollRow::CustomSend, "reset_custom_list", {"T"}, 2.0, true},
      {'Q', &PollRow::QuerySend, "reset_query_list", {"T"}, 2.0, true},
      {'B', &PollRow::SetListSend, "reset_setup_list", {"T"}, 2.0, true},
      {'O', &PollRow::ToolListSend, "reset_tool_list", {"T"}, 2.0, true},
  };
  return kSends;
}

const OwedSend* owed_send(bool PollRow::*flag) {
  for (const OwedSend& s : owed_sends())
    if (s.flag == flag) return &s;
  return nullptr;
}

// The order is the table's, not the order of setting: SetSend and AxisSend give "SA". keep_owed
// relies on this when it compares texts.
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
  // Without the `pendsend` field or the row nothing is stored, and `owed_kept` stays as it was, so
  // the next call tries again.
  if (!poll.ok() || poll->table().fieldIndex("pendsend") < 0 || !poll->seek(Value::number(row.Machine))) return;
  poll->replace("pendsend", Value::text(owed));
  // The text counts as kept only after it has been synced.
  poll->table().sync();
  row.owed_kept = owed;
}

void vycomm::keep_owed(double machine) {
  if (PollRow* row = poll_row(machine)) keep_owed(*row);
}

bool vycomm::pay_owed(PollRow& row, const OwedSend& s, const std::vector<std::string>& args) {
  // The machine goes first: for machine 12 the tools job gets "12" and " ".
  JobArgs with_machine{std::to_string(static_cast<long>(row.Machine))};
  with_machine.insert(with_machine.end(), args.begin(), args.end());
  const bool done = jobs.run(*this, s.job, with_machine);
  // A download that did its work is paid while the controller is still on line; a list reset
  // has settled its own flag (paid once the controller shows the list).
  if (done && !s.list && row.Err_Count < Max_Err_Count) row.*s.flag = false;
  // Stored after a failure too, since the job may have changed flags itself.
  keep_owed(row);
  return done;
}

}  // namespace vy::link
