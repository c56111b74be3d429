// A memory-loss record owes its controller all its reset does before the record's row is
// stored: from then on a fetch after a crash finds the row and acknowledges the record as
// handled, so a kill right after the row must find every restore already kept in `poll`.
#include <gtest/gtest.h>

#include "platform/text/text.h"
#include "production/processor.h"
#include "production/upload_fixture.h"

namespace vy::production::testing {
namespace {

// The record processing of a program killed as it starts: it notes what the tables hold at
// that moment and does nothing.
class KilledOnTheRow : public RecordProcessor {
 public:
  explicit KilledOnTheRow(std::string data) : data_(std::move(data)) {}
  double processrecord(link::vycomm& e, const std::string&, const std::string&, const std::string&) override {
    rows = e.session.find("HistFile")->recordCount();
    table::Session s;
    table::WorkArea& poll = s.use(data_ + "/poll.dbf", {.readOnly = true});
    owed = text::trim(poll.field("pendsend").asText());
    return 0;
  }
  uint32_t rows = 0;
  std::string owed;

 private:
  std::string data_;
};

class MemoryLossRecord : public UploadTest {};

TEST_F(MemoryLossRecord, OwesEveryRestoreBeforeItsRowIsStored) {
  auto killed = std::make_shared<KilledOnTheRow>(data_);
  processing = killed;
  // A multi-axis Vy270 with PLC messages at 3.29: every kind of restore applies.
  start(3.29, {{"model", Value::text("VY270XI")}});
  store->add("603/10/2608:00:010");
  upload();
  EXPECT_EQ(killed->rows, 1u) << "the row was stored";
  // Its rows, setups, tools, print defaults, axes, product codes, captions, PLC messages, tile
  // kerf, and the downtime, scrap, employee, custom, query, setup-library and tool-library lists.
  EXPECT_EQ(killed->owed, "WSTPACUMRDXELQBO");
}

}  // namespace
}  // namespace vy::production::testing
