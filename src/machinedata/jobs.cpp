#include "machinedata/jobs.h"

#include <cstdlib>

#include "link/jobs.h"
#include "machinedata/patterns.h"

namespace vy::machinedata {

void register_machinedata_jobs(link::JobRegistry& jobs) {
  jobs.add("update_patterns", [](link::vycomm& e, const link::JobArgs&) {
    update_patterns(e);
    return true;
  });
  jobs.add("get_patterns", [](link::vycomm& e, const link::JobArgs& a) {
    return !a.empty() && get_patterns(e, std::atof(a[0].c_str())) == "T";
  });
  jobs.add("find_unneeded_patterns", [](link::vycomm& e, const link::JobArgs&) {
    find_unneeded_patterns(e);
    return true;
  });
}

}  // namespace vy::machinedata
