// The controllers' setup lists kept in the table `setup`: each complete upload is stored as a
// new numbered instance (`InstRange` kept per controller, the oldest dropped and the rest
// renumbered from 1), and `update_setups` sends back the newest uploaded instance or a named
// library. Both run on the engine's thread under the setups lock and put the status line back.
#pragma once

#include <string>
#include <vector>

namespace vy::link {
class vycomm;
}
namespace vy::table {
class WorkArea;
}

namespace vy::machinedata {

// The library argument that asks for the controller's newest uploaded instance.
inline const std::string kNewestInstance(1, static_cast<char>(248));

struct SetupEntry {
  std::string name, value;  // cut to 32 characters
  int sequence = 0;
};

// "T" and the new instance number, or the text of message 10177 (not served), 10178 (lock
// refused) or 10176 (not completely read: nothing is stored, so the newest instance stays the
// newest complete one).
std::string get_setups(link::vycomm& engine, double machine);

// Stores `list` as the machine's newest instance: `setup` open (any order), `poll` on the
// controller's row. Read-only names mark their rows and update the controller's identity
// ("MODEL" and "VERSION" only with `update_identity`). "T" and the instance number.
std::string process_tempsetup(link::vycomm& engine, table::WorkArea& setup, table::WorkArea& poll, double machine,
                              const std::vector<SetupEntry>& list, bool update_identity);

// Sends the newest uploaded instance (kNewestInstance) or the library `library`: "T" (newest
// instance), "T" and the new instance number (library), or a message text. Clears the
// controller's pending setup download once done or refused for a mismatch.
std::string update_setups(link::vycomm& engine, double machine, const std::string& library, bool no_warning = false,
                          bool all = false);

// The compatibility test of a stored set against the controller: the first five characters
// of the models, then the major versions (before the first "."), which may differ for
// models beginning "Vy1".
bool setups_compatible(const std::string& row_model, const std::string& row_version, const std::string& model,
                       const std::string& version);
// The major version: the text before the first ".", blanks trimmed; empty without a ".".
std::string major_version(const std::string& version);

}  // namespace vy::machinedata
