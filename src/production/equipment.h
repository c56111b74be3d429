// Equipment maintenance tracking: every production record books its feet, run time and
// parts on the equipment installed on its machine and warns once a piece passes its first or
// last maintenance threshold or its end of life; once a minute each controller gets the PM
// status letter of its most urgent piece ("L" life, "P" last PM, "p" first PM, blank).
#pragma once

#include "link/jobs.h"

namespace vy::link {
class vycomm;
}

namespace vy::production {

// The current `HistFile` row booked on the equipment of its machine; messages 10289 (PM due)
// and 10290 (end of life) at most once each for the record.
void update_equipment(link::vycomm& e);

// `poll.pmstatus` of every active controller of the comm group.
void update_pmstatus_in_poll(link::vycomm& e);

// "update_pmstatus_in_poll".
void register_equipment_jobs(link::JobRegistry& jobs);

}  // namespace vy::production
