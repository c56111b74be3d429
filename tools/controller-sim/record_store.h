// A simulated controller's store of production records: the fetch commands of its interface
// level ("0", "1", "D", "d", and "D0" to "D2" in parts from 3.03) answer the record at the
// head with the count of records held; the acknowledge ("A", "A1") removes it. A fetch that
// is not acknowledged answers the same record again.
//
//   vy::sim::RecordStore store(3.29);
//   store.add("1" + date + time + body);      // the record after its records-left count
//   store.attach(sim);
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "controller-sim/controller_sim.h"

namespace vy::sim {

class RecordStore {
public:
    explicit RecordStore(double level = 3.29) : level_(level) {}

    void attach(ControllerSim& sim);
    // The answer data to a fetch or an acknowledge; empty for none.
    std::string answer(std::string_view message);

    void add(std::string record);
    // `count` production records of level 3.29 form dated `date` (mm/dd/yy), one a second
    // after `first` (a time of day in seconds), each with its sequence number as the order "R<n>".
    void add_production(int count, int first = 8 * 3600, const std::string& date = "03/10/26");
    size_t size() const;
    // The records held, the head first.
    std::vector<std::string> held() const;
    std::vector<std::string> commands() const;
    // Called with each record added, under the store's lock.
    std::function<void(const std::string&)> on_add;

    // From 3.03, records longer than `n` characters come in parts of at most n.
    void split_parts(size_t n);
    // The next `n` fetches get no answer.
    void time_out(int n);
    // Counts the store holds as "*".
    void overflow_count(bool on);
    // Every `nth` acknowledge from now on is lost on the wire: the record stays at the head and
    // no answer comes.
    void lose_acknowledges(int nth);
    // The acknowledges lost so far.
    int lost_acknowledges() const;

private:
    std::string reply_head() const;
    std::string part(int n) const;

    double level_;
    mutable std::mutex mutex_;
    std::deque<std::string> records_;
    std::vector<std::string> commands_;
    size_t part_size_ = 0;
    int time_outs_ = 0;
    bool overflow_ = false;
    int added_ = 0;
    int lose_every_ = 0, acknowledges_ = 0;
};

}  // namespace vy::sim
