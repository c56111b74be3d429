// The main road as a plant runs it, with real processes: VyComm hidden over the demo's data
// folder, one simulated controller each at interface levels 3.29, 2.50 and 1.99 on loopback
// TCP, an order file dropped in, the orders downloaded, then records of every item queued in
// the controllers and uploaded: each record once in the shift history, the items booked, the
// orders done, no controller off line. The other runs drop each link on its reply to an item
// create (the controller made the item), the last item of an order for a few seconds, or one
// with more to follow for a minute: once the off-line probe finds the controller again the
// download reads the cut item back, settles it, sends the rest and nothing twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "demo_folder.h"
#include "platform/expr/format.h"

namespace {

using vy::Value;
using vy::e2e::DemoFolder;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string col(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}

std::string right(const std::string& s, size_t width) { return s.size() >= width ? s : std::string(width - s.size(), ' ') + s; }

std::string num(double n, int decimals = 0) {
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", decimals, n);
  return b;
}

// One item of the tables, with what its production record needs.
struct Item {
  double ordid = 0, machine = 0, bundle = 0, qty = 0, length = 0, qdone = 0;
  std::string order, material, pcode, address;
  bool sent = false, transerr = false;
};

struct Plant {
  std::map<double, double> level;  // by machine
  std::vector<Item> items;
  std::map<std::string, std::string> status;  // order -> status
  std::map<double, std::string> poll_status;
};

Plant read_plant_now(const std::string& dir) {
  Plant p;
  vy::table::Session s;
  vy::table::WorkArea& poll = s.use(dir + "/poll.dbf");
  for (poll.goTop(); !poll.eof(); poll.skip())
    if (poll.field("active").asLogical()) {
      p.level[poll.field("machine").asNumber()] = poll.field("uart_ver").asNumber();
      p.poll_status[poll.field("machine").asNumber()] = vy::text::trim(poll.field("status").asText());
    }
  vy::table::WorkArea& schedule = s.use(dir + "/schedule.dbf");
  vy::table::WorkArea& items = s.use(dir + "/items.dbf");
  for (schedule.goTop(); !schedule.eof(); schedule.skip()) {
    const auto t = [&](const char* f) { return vy::text::trim(schedule.field(f).asText()); };
    // The demo's orders that wait for an operator's request are not on this road.
    if (t("order").starts_with("REQ-")) continue;
    if (t("order").starts_with("QRY-")) continue;  // the demo's orders for its query menu
    p.status[t("order")] = t("status");
    for (items.goTop(); !items.eof(); items.skip()) {
      if (items.field("ordid").asNumber() != schedule.field("ordid").asNumber()) continue;
      p.items.push_back({items.field("ordid").asNumber(), schedule.field("machine").asNumber(),
                         items.field("bundle").asNumber(), items.field("qty").asNumber(),
                         items.field("length").asNumber(), items.field("qdone").asNumber(), t("order"), t("material"),
                         t("pcode"), vy::text::trim(items.field("address").asText()),
                         items.field("completed").asLogical(), items.field("transerr").asLogical()});
    }
  }
  return p;
}

// The tables as they stand, read again while the nightly pack holds one.
Plant read_plant(const std::string& dir) {
  return vy::e2e::reading([&] { return read_plant_now(dir); });
}

// The production record an item's whole quantity makes, in the layout of `level`.
std::string record(const Item& i, double level, const std::string& date, const std::string& time) {
  const std::string footage = num(i.qty * i.length);
  if (level < 2.0)
    return "1" + date + time + col(i.order, 12) + col(i.material, 12) + right(num(i.bundle), 3) + right(num(i.qty), 4) +
           right(num(i.length, 3), 8) + col("COIL1", 12) + right(footage, 7) + "M" + "  0" + "000" + "R";
  const std::string address = i.address.empty() ? std::string(level >= 3.0 ? 5 : 4, '0') : i.address;
  return "1" + date + time + address + i.order + "$" + i.material + "$" + i.pcode + "$" + num(i.bundle) + "$" +
         num(i.qty) + "$" + num(i.length, 3) + "$0$RCOIL1$" + footage + "$0$M$$";
}

// Each order the simulator held at its end: how often, and its items by bundle and quantity
// ("bundle/qty"), read from the frames the creates carried.
struct Held {
  int times = 0;
  std::multiset<std::string> items;
};
std::map<std::string, Held> held(const std::string& out) {
  std::map<std::string, Held> orders;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream w(line);
    std::string kind, a, b;
    w >> kind >> a >> b;
    if (kind == "order") ++orders[b].times;
    if (kind != "item") continue;
    // From level 2.0 with "$" between the fields (3.24 on), else in fixed columns.
    const size_t dollar = b.find('$');
    const std::string bundle = dollar == std::string::npos ? b.substr(0, 3) : b.substr(0, dollar);
    const std::string qty = dollar == std::string::npos ? b.substr(3, 4) : b.substr(dollar + 1, b.find('$', dollar + 1) - dollar - 1);
    orders[a].items.insert(num(std::atof(bundle.c_str())) + "/" + num(std::atof(qty.c_str())));
  }
  return orders;
}

struct Road {
  const char* name;
  // The item create whose reply the link of unit 1, 3 and 4 loses (counted on the link); 0 none.
  std::array<int, 3> lose_item;
  int lost_for = 10;  // seconds the link then stays down
};

void PrintTo(const Road& r, std::ostream* os) { *os << r.name; }

class MainRoad : public ::testing::TestWithParam<Road> {};

TEST_P(MainRoad, OrdersDownRecordsUpItemsBookedOrdersDone) {
  const std::array<int, 3> cut = GetParam().lose_item;
  const int lose = cut[0];
  const std::string net = !lose ? "127.34.1." : cut[1] == 2 ? "127.34.2." : "127.34.4.";
  DemoFolder demo(net,
                  "Poll_Interval=1000\r\nOutPutProd=TRUE\r\n[Activity Times]\r\nImport=1\r\nSchedule=1\r\n");
  ASSERT_TRUE(demo.made());
  const std::string dir = demo.dir();
  {
    // Units 1 (3.29), 3 (2.50) and 4 (1.99), each on a TCP link of its own; unit 2 is not used.
    vy::table::Session s;
    vy::table::WorkArea& ports = s.use(dir + "/commport.dbf");
    for (ports.goTop(); !ports.eof(); ports.skip()) {
      const std::string name = vy::text::trim(ports.field("name").asText());
      if (name == "LINE2") ports.replace("active", Value::logical(false));
      if (name == "SERIAL")
        ports.replace({{"ip_address", Value::text(net + "5")}, {"port", Value::text("")},
                       {"configport", Value::logical(false)}, {"echoon", Value::logical(false)}});
    }
    vy::table::WorkArea& poll = s.use(dir + "/poll.dbf");
    for (poll.goTop(); !poll.eof(); poll.skip())
      if (poll.field("machine").asNumber() == 2) poll.replace("active", Value::logical(false));
  }
  const auto l = [&](int n) {
    return cut[n] ? ",lose-item=" + std::to_string(cut[n]) + ",lost-for=" + std::to_string(GetParam().lost_for)
                  : std::string();
  };
  std::ofstream(dir + "/plant.txt", std::ios::binary)
      << "tcp " << net << "2:4000 unit=01,level=3.29,model=VY270X,version=7.12.03,order=A1001,feed=" << dir << "/feed1" << l(0)
      << "\ntcp " << net << "4:4000 unit=03,level=2.50,model=VYM200,version=6.50,order=C3003,feed=" << dir << "/feed3" << l(1)
      << "\ntcp " << net << "5:4000 unit=04,level=1.99,model=VY100,version=1.23,order=D4004,feed=" << dir << "/feed4" << l(2)
      << "\n";
  ASSERT_TRUE(demo.start_simulator());
  demo.start_vycomm();
  {
    // Two orders of three items for each controller, beside the demo's own three orders.
    std::ofstream drop(dir + "/drop.tmp", std::ios::binary);
    for (int machine : {1, 3, 4})
      for (int n = 1; n <= 2; ++n) {
        const std::string order = "RD" + std::to_string(machine) + std::to_string(n);
        for (int i = 1; i <= 3; ++i)
          drop << "\"" << order << "\",\"GALV26\",\"\"," << i << "," << i + 1 << "," << 60 + 24 * i + 12 * n
               << ",\"\",\"\",\"\",\"\",\"\",\"" << order << "-" << i << "\",\"A\",\"01/05/2026\"," << machine << "\r\n";
      }
    drop.close();
    fs::rename(dir + "/drop.tmp", dir + "/OrderIn.Del");
  }
  const auto log = [&] { return vy::e2e::slurp(dir + "/messages.out"); };
  bool offline_seen = false;
  const auto wait = [&](auto done, int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
      const Plant now_seen = read_plant(dir);
      for (const auto& [m, st] : now_seen.poll_status) offline_seen |= st == "OFF LINE";
      if (done(now_seen)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
  };

  // Every order in its controller with every item.
  const bool placed = wait(
      [](const Plant& seen) {
        return seen.items.size() == 7 + 18 && std::all_of(seen.items.begin(), seen.items.end(), [&](const Item& i) {
                 return i.sent && seen.status.at(i.order) == "MACHINE";
               });
      },
      240);
  // Coming back on line after the start-up probe is not going off line.
  offline_seen = false;
  Plant p = read_plant(dir);
  ASSERT_TRUE(placed) << log();

  // The records of every item, dated today a little before now, queued in their controllers.
  const std::time_t t = std::time(nullptr);
  std::tm now{};
  localtime_r(&t, &now);
  char date[16];
  std::strftime(date, sizeof date, "%m/%d/%y", &now);
  int second = std::max(1, now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec - 900);
  std::map<double, std::string> feeds;
  for (const Item& i : p.items) {
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", second / 3600, second / 60 % 60, second % 60);
    second += 20;
    feeds[i.machine] += record(i, p.level.at(i.machine), date, time) + "\n";
  }
  for (const auto& [machine, lines] : feeds) {
    const std::string feed = dir + "/feed" + num(machine);
    std::ofstream(feed + ".tmp", std::ios::binary) << lines;
    fs::rename(feed + ".tmp", feed);
  }

  // Every item booked, every order done.
  const bool done = wait(
      [](const Plant& seen) {
        return std::all_of(seen.items.begin(), seen.items.end(), [&](const Item& i) {
          return i.qdone == i.qty && seen.status.at(i.order) == "DONE";
        });
      },
      180);
  p = read_plant(dir);
  const std::string simulator = demo.stop_simulator();
  for (const Item& i : p.items) {
    EXPECT_EQ(i.qdone, i.qty) << i.order << " bundle " << i.bundle;
    EXPECT_EQ(p.status.at(i.order), "DONE") << i.order;
  }
  ASSERT_TRUE(done) << log();
  // A dropped link takes its controller off line until the probe finds it again; nothing
  // else does.
  if (!lose) {
    EXPECT_FALSE(offline_seen) << "a controller went off line\n" << log();
    for (const auto& [machine, status] : p.poll_status) EXPECT_NE(status, "OFF LINE") << machine;
  }

  // Each order once in its controller, with each of its items once: exactly the rows, each
  // marked sent, that the order has.
  std::map<std::string, std::multiset<std::string>> items_of;
  for (const Item& i : p.items) {
    EXPECT_TRUE(i.sent) << i.order << " bundle " << i.bundle;
    items_of[i.order].insert(num(i.bundle) + "/" + num(i.qty));
  }
  const auto memories = held(simulator);
  for (const auto& [order, items] : items_of) {
    ASSERT_TRUE(memories.count(order)) << order << "\n" << simulator;
    EXPECT_EQ(memories.at(order).times, 1) << order;
    EXPECT_EQ(memories.at(order).items, items) << order << "\n" << simulator;
  }

  // Every record once in the shift history (the demo's three shifts: a run may cross a shift
  // change), and no shift or date complaint. A record across a shift end leaves the share
  // made before it as a row "I" in the old shift's file and its own row with the rest in the
  // new one: one row a record besides those, and the shares add up to the record.
  struct Rows {
    int own = 0;
    double qty = 0, footage = 0;
  };
  std::map<std::string, Rows> rows;
  const auto key = [](const std::string& order, double bundle, double length) {
    return order + "/" + num(bundle) + "/" + num(length, 3);
  };
  int production = 0;
  {
    vy::table::Session s;
    for (const auto& entry : fs::directory_iterator(dir + "/HISTORY")) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("PRD") || !name.ends_with(".DBF")) continue;
      vy::table::WorkArea& h = s.use(entry.path().string(), {.readOnly = true});
      for (h.goTop(); !h.eof(); h.skip()) {
        if (vy::text::trim(h.field("type").asText()) != "1") continue;
        Rows& r = rows[key(vy::text::trim(h.field("order").asText()), h.field("bundle").asNumber(),
                           h.field("length").asNumber())];
        if (vy::text::trim(h.field("reason").asText()) != "I") ++production, ++r.own;
        r.qty += h.field("qty").asNumber();
        r.footage += h.field("footage").asNumber();
        EXPECT_GE(h.field("duration").asNumber(), 0) << vy::text::trim(h.field("order").asText());
      }
    }
    vy::table::WorkArea& errors = s.use(dir + "/error.dbf");
    for (errors.goTop(); !errors.eof(); errors.skip()) {
      const std::string e = vy::text::trim(errors.field("error").asText());
      EXPECT_EQ(e.find("DATE ERR"), std::string::npos) << e << " " << vy::text::trim(errors.field("desc").asText());
      EXPECT_EQ(e.find("MATCH"), std::string::npos) << e << " " << vy::text::trim(errors.field("desc").asText());
    }
  }
  EXPECT_EQ(production, static_cast<int>(p.items.size()));
  for (const Item& i : p.items) {
    const Rows r = rows[key(i.order, i.bundle, i.length)];
    EXPECT_EQ(r.own, 1) << key(i.order, i.bundle, i.length);
    EXPECT_EQ(r.qty, i.qty) << key(i.order, i.bundle, i.length);
    EXPECT_EQ(r.footage, i.qty * i.length) << key(i.order, i.bundle, i.length);
  }
  vy::table::Session s;
  if (lose) {
    // Each link lost the reply to one item create: the engine saw it fail, and the item is
    // in the controller once all the same (the memories above).
    int lost = 0, read_back = 0;
    std::string trail;
    vy::table::WorkArea& commlog = s.use(dir + "/commlog.dbf");
    for (commlog.goTop(); !commlog.eof(); commlog.skip()) {
      const std::string out = commlog.field("output").asText();
      trail += vy::text::trim(out) + " | " + vy::text::trim(commlog.field("input").asText()) + " | " +
               vy::text::trim(commlog.field("errtext").asText()) + "\n";
      const bool create = out.find("oIc+") != std::string::npos || out.find("oIC+") != std::string::npos ||
                          out.find("OIC+") != std::string::npos;
      lost += create && commlog.field("lasterr").asNumber() != 0;
      read_back += out.find("oIl") != std::string::npos || out.find("oIL") != std::string::npos ||
                   out.find("OIL") != std::string::npos;
    }
    EXPECT_GE(lost, 3) << "one lost reply on each of the three links";
    EXPECT_GE(read_back, 3) << "each cut item read back\n" << trail;
  }
  vy::table::WorkArea& messages = s.use(dir + "/mesglog.dbf");
  for (messages.goTop(); !messages.eof(); messages.skip())
    EXPECT_EQ(messages.field("message").asText().find("bad date"), std::string::npos) << messages.field("message").asText();
}

INSTANTIATE_TEST_SUITE_P(E2E, MainRoad,
                         ::testing::Values(Road{"Clean", {0, 0, 0}}, Road{"ReplyToTheSecondItemCreateLost", {2, 2, 2}},
                                           Road{"ReplyToAnItemCreateInsideAnOrderLost", {2, 4, 4}, 60}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
