// Query records in the record upload: a picked menu item and each row of a choice go to the
// query job in turn, the last row of a choice (its first record tells how many) completing it;
// an item or a last row that the job does not find warns 10258.
#include <gtest/gtest.h>

#include "production/upload_fixture.h"

namespace vy::production::testing {
namespace {

class QueryRecords : public UploadTest {};

TEST_F(QueryRecords, TheLastRowOfAChoiceCompletesItAndWhatIsNotFoundWarns10258) {
  start();
  std::vector<std::string> queries;
  jobs.add("process_type8_query", [&](link::vycomm&, const link::JobArgs& a) {
    std::string call;
    for (const std::string& x : a) call += (call.empty() ? "" : " ") + x;
    queries.push_back(call);
    return a[0] == "10" || a[0] == "1001" || a[0] == "1002" || a[0] == "1003";
  });
  for (const char* r : {"10$QN$", "1001$QN3$", "1002$QN3$", "1003$QN3$", "99$QN$", "1005$QN2$", "1006$QN2$"})
    store->add("803/10/2608:00:01" + std::string(r));
  upload();
  EXPECT_EQ(queries, (std::vector<std::string>{"10 1", "1001 1 F", "1002 1 F", "1003 1 T", "99 1", "1005 1 F",
                                             "1006 1 T"}));
  int warned = 0;
  for (const std::string& line : engine->lstErrors())
    if (line.find(frame::translatemessage(10258)) != std::string::npos) ++warned;
  EXPECT_EQ(warned, 2) << "menu item 99, and row 1006 that ended its choice";
  EXPECT_EQ(store->size(), 0u);
}

}  // namespace
}  // namespace vy::production::testing
