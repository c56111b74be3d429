// A simulated controller's query result list, for tests of the query lists: it answers
// the lock ("QL+", "QL-"), the clear ("QX"), the column creates and state ("QHC", "QHA",
// "QH") and the row creates and state ("QDC+", "QDA", "QD") with their replies, keeping
// the columns and rows the engine sent. Commands on a list that is not locked answer "1".
//
//   vy::sim::QueryMemory query;
//   query.attach(sim);
//   query.lose_reply_after_change(1);   // the next create is made, its reply lost
//   ... query.rows() ...
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "controller-sim/controller_sim.h"
#include "controller-sim/fault_knobs.h"

namespace vy::sim {

class QueryMemory : public FaultKnobs {
public:
    struct Column {
        std::string width, align, caption;
    };
    struct Row {
        std::string id;
        std::vector<std::string> values;
    };

    void attach(ControllerSim& sim);

    std::vector<Column> columns() const;
    std::vector<Row> rows() const;
    // The column count and choice flag the first column came with ("031").
    std::string header() const;
    bool locked() const;
    // Lists begun so far (first-column creates).
    int lists() const;
    // Each clear takes at most `n` rows (-1: all).
    void clear_takes(long n);
    // Every query command received, in order.
    std::vector<std::string> commands() const;

private:
    std::string on_query(std::string_view message);
    std::string state(char code, bool header) const;

    std::vector<Column> columns_;
    std::vector<Row> rows_;
    std::string header_;
    bool locked_ = false;
    long clear_takes_ = -1;
    int lists_ = 0;
    std::vector<std::string> commands_;
};

}  // namespace vy::sim
