// The simulated controllers' production records read back by the engine's own record parser:
// the piece of an item frame the engine sent, at every record layout the demo's levels use.
#include <gtest/gtest.h>

#include "controller-sim/record_trickle.h"
#include "orders/frame.h"
#include "platform/text/text.h"
#include "production/record.h"

namespace vy::production {
namespace {

// Sends an item through the demo controllers and back: the engine's frame is built, the simulator
// cuts one piece from it, and the record made of that piece is read by the engine's parser. One
// level drives the frame, the piece, the store and the parser's context, so a layout that differs
// between the two sides shows as a wrong field.
struct Level {
  double level;
  const char* name;
};

class Trickle : public ::testing::TestWithParam<Level> {};

TEST_P(Trickle, ARecordOfOnePieceOfTheSentItemReadsBackAsThatItem) {
  const double level = GetParam().level;
  orders::FrameInput in;
  in.item.bundle = 2;
  in.item.qty = 3;
  in.item.length = 144.5;
  in.item.pattern = 7;
  in.item.option = "L";
  in.controller.uart_ver = level;
  const std::string frame = orders::item_frame(in);
  const auto piece = sim::piece_of_frame(frame, level);
  // The piece is dereferenced from here on, so a refused frame has to end the test.
  ASSERT_TRUE(piece) << frame;
  EXPECT_EQ(piece->qty, 3);
  EXPECT_DOUBLE_EQ(piece->length, 144.5);

  sim::OrderMemory::Order order;
  order.name = "DEMO-1";
  order.material = "GALV26";
  sim::RecordStore store(level);
  store.add(sim::production_record(order, *piece, level, "12/27/26", "10:11:12", 5002));
  RecordContext c;
  c.level = level;
  const ProductionRecord r = parse_record("01" + store.answer("0"), c);
  EXPECT_EQ(r.records_left, 1);
  EXPECT_EQ(r.type, '1');
  EXPECT_EQ(r.date_text, "12/27/26");
  EXPECT_EQ(r.time, "10:11:12");
  EXPECT_EQ(text::trim(r.order), "DEMO-1");  // fixed columns keep their blanks
  EXPECT_EQ(text::trim(r.material), "GALV26");
  EXPECT_EQ(r.bundle, 2);
  // The frame asked for 3 pieces but the record reports one, so its footage is 1 x 144.5.
  EXPECT_EQ(r.qty, 1);
  EXPECT_DOUBLE_EQ(r.length, 144.5);
  EXPECT_EQ(std::stoi(r.pattern), 7);
  EXPECT_EQ(r.option, "L");
  // The 5002 given to the record is absent at 1.99, four digits at 2.50 and zero-padded to five
  // from 3.10.
  EXPECT_EQ(r.address, level < 2.0 ? "" : level < 3.0 ? "5002" : "05002");
  EXPECT_DOUBLE_EQ(r.footage, 144.5);
}

// The names avoid the dot of 3.29, which gtest does not allow in a test name.
INSTANTIATE_TEST_SUITE_P(Levels, Trickle,
                         ::testing::Values(Level{3.29, "L329"}, Level{3.24, "L324"}, Level{3.10, "L310"},
                                           Level{2.50, "L250"}, Level{1.99, "L199"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Trickle, MessageLinesAndDescriptionsMakeNoPiece) {
  EXPECT_FALSE(sim::piece_of_frame("M:Hello", 3.29));
  EXPECT_FALSE(sim::piece_of_frame("D:Left panel", 2.50));
  EXPECT_FALSE(sim::piece_of_frame("001", 1.99)) << "too short";
}

}  // namespace
}  // namespace vy::production
