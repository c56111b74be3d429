// The registry of the tick's jobs that other subsystems do.
//
// The tick calls every job by name with its arguments; the subsystem that does the work
// registers it under that name when the program wires the engine together, so this layer
// never includes them. A name with nothing registered is a step that does nothing yet.
// A job's result is read only where the tick uses it (the SQL set-up checks, the wake-up
// sign-on, the halt-table requests).
//
// Names the engine runs: process_controll, halt_request, clean_stale_holds, closeusertbl,
// signon, open_logs, check_offline_controllers (all|open, noping|ping), echoresponsetest,
// get_status, getsqlimportdata, parse_partin_file (file, T|F[, T]), parse_customerin_file,
// parse_materialin_file, parse_pcodein_file, parse_orderin_file, parse_bundlein_file,
// parse_coilin_file, parse_xml_file, process_dxf_files, mark_unneeded_patterns,
// mark_unneeded_materials, find_unneeded_patterns, find_unneeded_materials, update_patterns,
// update_materials, setup_scheduled_orders, update_orders, update_items, recall_orders,
// retry_check_coil, return_orders, check_order_requests, auto_del_done_orders,
// update_footage_left_in_poll, find_uneeded_parts, auto_del_shipped_orders,
// auto_del_complete_coils, exportsql (F sql | T web), reindex_pack, sendautomessage,
// check_setups_tools_patterns, update_pmstatus_in_poll, check_closed_ports,
// verifysqlimpsetup, verifysqlexpsetup (F|T), verifysqlcoilsetup, createlabeltable,
// custprintmessage_init, openhistoryfile (name, T, T), initshifttime, setupcommport (F),
// errstats. The engine registers its own two housekeeping jobs.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vy::link {

class vycomm;

using JobArgs = std::vector<std::string>;
using Job = std::function<bool(vycomm&, const JobArgs&)>;
// A job whose result is a text: "T", or the message saying why not.
using AnswerJob = std::function<std::string(vycomm&, const JobArgs&)>;

// The journal an import processor keeps of the batch the SQL pull left in its work table
// (a name in the data folder): the pull removes it whenever it empties the table for a new
// batch, so no run takes up a batch that is gone. While the pull's list of a batch is there,
// the pull leaves the table and its rows alone for its processor to finish.
inline std::string sql_batch_journal(const std::string& work_table) { return work_table + ".sqlrun"; }
// The pull's list of the source rows it put in a work table (a name in the data folder): while
// it is there with the table's rows, the batch is its processor's, which completes the list.
inline std::string sql_batch_list(const std::string& work_table) { return work_table + ".sqlkeys"; }

class JobRegistry {
 public:
  void add(const std::string& name, Job job) { jobs_[name] = std::move(job); }
  void remove(const std::string& name) { jobs_.erase(name); }
  bool has(const std::string& name) const { return jobs_.count(name) != 0; }
  // Runs the job; false when none is registered under the name.
  bool run(vycomm& engine, const std::string& name, const JobArgs& args = {}) const;
  // A job the control channel runs for its result text (beside the tick's job of that name).
  void add_answer(const std::string& name, AnswerJob job) { answers_[name] = std::move(job); }
  // Both under one name: the answer, and the tick's job, done when the answer is "T".
  void add_answering(const std::string& name, const AnswerJob& job) {
    add_answer(name, job);
    add(name, [job](vycomm& e, const JobArgs& a) { return job(e, a) == "T"; });
  }
  // Its result text; nothing when none is registered under the name.
  std::optional<std::string> answer(vycomm& engine, const std::string& name, const JobArgs& args = {}) const;
  // Called for every name the engine runs, before its job (tests record the order by it).
  std::function<void(const std::string&, const JobArgs&)> observer;

 private:
  std::map<std::string, Job> jobs_;
  std::map<std::string, AnswerJob> answers_;
};

}  // namespace vy::link
