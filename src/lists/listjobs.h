// The engine's jobs of the controller lists: the list downloads ("reset_downtime_codes",
// "reset_scrap_codes", "reset_employee_id_codes", "reset_custom_list", "reset_setup_list",
// "reset_tool_list", "reset_plc_messages", "reset_query_list"; arguments: machine, then "T"
// for no warnings; no machine: the whole comm group), a list pick ("process_type8" (reason,
// list id, machine)), a query record ("process_type8_query" (list id, machine, "T" on the
// last row of a choice)) and the control channel's message buffer ("clear_message_buffer" (machine), "add_msg_line"
// (row, line, machine)).
// Each job succeeds only when its work was done.
#pragma once

namespace vy::link {
class JobRegistry;
}

namespace vy::lists {

void register_controller_list_jobs(link::JobRegistry& jobs);

}  // namespace vy::lists
