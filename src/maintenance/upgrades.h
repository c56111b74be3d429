// What a rebuild does around the dictionary build: the structure upgrades of old tables (ids
// on controllers, shift times, machines and their product-code lengths; feet per minute on
// machines), the dictionary's `edeleted` flags from their version conditions, the data repairs
// the build cannot derive (the fingerprints of parts and patterns, the macro flag of punches,
// the interface level of setups) and the per-user copies of three reports.
//
// Columns are added the way the dictionary build changes a structure (a new file beside the
// old one, renamed over it), so a kill leaves the old table or the new one. Every fingerprint
// is recomputed, not only when a first sample is stale.
#pragma once

#include <string>
#include <vector>

#include "maintenance/env.h"

namespace vy::maintenance {

// Each upgrade skips a table that is missing. The tables it could not upgrade (not had
// exclusively, or a write failed) are returned with those whose links wait on their ids (shift
// times on controllers, lengths on machines), for the dictionary build to leave as they are
// until a later rebuild upgrades them. A full disk's error is passed on.
std::vector<std::string> structure_upgrades(Env& env);
// `edeleted` of every `std_win` row: true where its version condition does not hold.
void recompute_edeleted(Env& env);
void data_repairs(Env& env);
// With the system name "CORVANE": downsum<n>, scrapsum<n>, schdetlst<n> (.frx, .frt) of the
// program folder.
void delete_report_copies(Env& env);

}  // namespace vy::maintenance
