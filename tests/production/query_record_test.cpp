// Query records in the record upload, through the record processor: a picked menu item and
// each row of a choice go to the query job once, the row that makes the choice whole (every
// record tells how many rows it holds) completing it, however many passes brought the rows;
// an item or the last row of a choice that the tables do not hold warns 10258.
#include <gtest/gtest.h>

#include "frame/tables.h"
#include "production/processor.h"
#include "production/upload_fixture.h"

namespace vy::production::testing {
namespace {

class QueryRecords : public UploadTest {
 protected:
  // The query job as the lists register it, as far as the record handler sees it: it finds a
  // menu item or marks a held row chosen, and drops the controller's rows once a choice is whole.
  void query_job() {
    jobs.add("process_type8_query", [this](link::vycomm& e, const link::JobArgs& a) {
      std::string call;
      for (const std::string& x : a) call += (call.empty() ? "" : " ") + x;
      queries.push_back(call);
      if (std::atof(a[0].c_str()) < 1000) return a[0] == "10";
      frame::TableUse lst(e.program, e.session, "querylst");
      bool found = false;
      for (lst->goTop(); !lst->eof(); lst->skip())
        if (!lst->isDeleted() && lst->field("id").asNumber() == std::atof(a[0].c_str())) {
          lst->replace("selected", Value::logical(true));
          found = true;
        }
      if (a.size() > 2 && a[2] == "T")
        for (lst->goTop(); !lst->eof(); lst->skip()) lst->deleteRecord();
      return found;
    });
  }
  void result_rows(std::initializer_list<int> ids) {
    for (int id : ids) row("querylst", {{"machine", Value::number(1)}, {"id", Value::number(id)}});
  }
  int warned() const {
    int n = 0;
    for (const std::string& line : engine->lstErrors()) n += line.find(frame::translatemessage(10258)) != std::string::npos;
    return n;
  }
  static std::string query(const std::string& time, const std::string& body) { return "803/10/26" + time + body; }

  std::vector<std::string> queries;
};

TEST_F(QueryRecords, EachRecordReachesTheJobOnceAndTheRowThatMakesTheChoiceWholeCompletesIt) {
  processing = std::make_shared<RecordProcessor>();
  start();
  query_job();
  result_rows({1001, 1002, 1003});
  for (const char* r : {"10$QN$", "1001$QN3$", "1002$QN3$", "1003$QN3$", "99$QN$", "1005$QN2$", "1006$QN2$"})
    store->add(query("08:00:01", r));
  upload();
  EXPECT_EQ(queries, (std::vector<std::string>{"10 1", "1001 1 F", "1002 1 F", "1003 1 T", "99 1"}));
  EXPECT_EQ(warned(), 2) << "menu item 99, and row 1006 that ended the choice of rows the list no longer held";
  EXPECT_EQ(store->size(), 0u);
}

TEST_F(QueryRecords, AChoiceWhoseRowsComeInTwoPassesIsCompletedByItsLastRow) {
  processing = std::make_shared<RecordProcessor>();
  start();
  query_job();
  result_rows({1001, 1002, 1003});
  store->add(query("08:00:01", "1001$QN3$"));
  store->add(query("08:00:02", "1002$QN3$"));
  upload();
  store->add(query("08:00:03", "1003$QN3$"));
  upload();
  EXPECT_EQ(queries, (std::vector<std::string>{"1001 1 F", "1002 1 F", "1003 1 T"}));
  EXPECT_EQ(warned(), 0);
}

TEST_F(QueryRecords, AMenuPickAfterAChoiceThatNeverCameWholeSaysSo) {
  processing = std::make_shared<RecordProcessor>();
  start();
  query_job();
  result_rows({1001, 1002});
  store->add(query("08:00:01", "1001$QN2$"));
  store->add(query("08:00:02", "10$QN$"));
  upload();
  EXPECT_EQ(queries, (std::vector<std::string>{"1001 1 F", "10 1"}));
  EXPECT_TRUE(listed(frame::translatemessage(10494, {"1"}))) << ::testing::PrintToString(engine->lstErrors());
}

}  // namespace
}  // namespace vy::production::testing
