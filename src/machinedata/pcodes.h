// The controllers' product codes and their axis positions kept in step with `ctrlpcde` and
// `ctrlposn`. The download reloads one controller's whole area (rows waiting for deletion are
// dropped, not added again) or, without a machine, sends the pending rows of every served
// multi-axis controller of the comm group; the upload reads every code with its positions into
// a work set and writes the tables only when all were read. Both run under the product code lock.
#pragma once

#include <optional>
#include <string>

namespace vy::link {
class vycomm;
}

namespace vy::machinedata {

// "T" when every chosen controller took all its rows (or none was chosen); otherwise the text
// of message 10401 naming the first that did not (its pending download stays).
std::string update_pcodes(link::vycomm& engine, std::optional<double> machine);
// "T" when the controller's codes were read whole; otherwise message 10177 (not served), 10402
// (lock refused or lost) or 10403 (not completely read: the tables are as they were).
std::string get_pcodes(link::vycomm& engine, double machine);

}  // namespace vy::machinedata
