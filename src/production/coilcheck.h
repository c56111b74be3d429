// Coil validation against the local coil inventory `coils`: when an operator loads a coil,
// a controller below level 2.07 is judged by its order's material; from 2.07 the controller
// is asked for the coil it runs ("CL") under its coil-area lock and told whether it may run
// it ("CV" material [lb/ft], or "CI"). A check that cannot finish leaves the coil pending in
// `poll.checkcoil`, and `retry_check_coil` tries it again on each tick. The history row of a
// pending check says so and takes the result once a later check settles.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "link/jobs.h"

namespace vy::link {
class vycomm;
}

namespace vy::production {

// "CV"/"CI" sends the controller's answer repeats before the check gives up on it.
constexpr int kValidationSends = 5;

struct CoilReply {
  std::string status;  // character 3
  double index = 0;    // characters 4-8
  std::string result;  // character 9; empty after a failed or malformed exchange
};

// One exchange of "C" + `sub`; a reply that is not 9 characters with a numeric index takes the
// controller off line.
CoilReply c_command(link::vycomm& e, double machine, const std::string& sub);
// Sends "C" + `sub` until the controller answers "0", "1", "2" or "8": that letter; empty when
// the link failed or after kValidationSends sends without such an answer.
std::string send_coil_validation(link::vycomm& e, double machine, const std::string& sub);

// The check of `coil` against `coils` for the controller of the current `poll` row: its
// result code (0 accepted or left pending, 1-6, 10); a pending check sets `poll.checkcoil`,
// the poll array's column and `retrycheckcoil`.
int check_coil(link::vycomm& e, const std::string& coil, const std::string& order_material);

// The SQL inventory's check (machine, coil, order material, retry): its result code.
using SqlCoilCheck = std::function<int(link::vycomm&, double, const std::string&, const std::string&, bool)>;

// The checks of one engine, local or by the SQL inventory when it is in use (and, for a
// retry, verified). A check that settles a pending coil gives the history rows still marked
// pending for that controller and coil their result; the rows are found in the history files,
// so a check settled after a restart finds them too.
class CoilValidation {
 public:
  explicit CoilValidation(SqlCoilCheck sql = {}) : sql_(std::move(sql)) {}
  void use_sql(SqlCoilCheck sql) { sql_ = std::move(sql); }
  // A loaded coil, for the current `poll` row.
  int check(link::vycomm& e, const std::string& coil, const std::string& order_material);
  // `retry_check_coil`: every on-line controller with a pending coil checked again.
  void retry(link::vycomm& e);

 private:
  int run(link::vycomm& e, double machine, const std::string& coil, const std::string& material, bool retry);
  SqlCoilCheck sql_;
};

// History files searched for the rows of a settled check: those of the last days only, so a
// row that is gone costs a bounded search.
constexpr int kPendingRowDays = 31;

// Gives the production history rows of `machine`'s load of `coil` that are marked pending the
// result `code`: the newest file that holds such rows, among those of the last
// kPendingRowDays days. The number of rows given.
int settle_pending_rows(link::vycomm& e, double machine, const std::string& coil, int code);

// The `code_desc` of a history row whose coil check waits for its retry.
inline constexpr const char* kCoilCheckPending = "Coil check pending";

// "retry_check_coil": done once no controller's check is pending.
void register_coil_jobs(link::JobRegistry& jobs, std::shared_ptr<CoilValidation> checks);

}  // namespace vy::production
