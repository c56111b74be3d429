#include "controller-sim/record_store.h"

#include <cstdio>

namespace vy::sim {

void RecordStore::attach(ControllerSim& sim)
{
    auto handler = [this](std::string_view, std::string_view message) { return answer(message); };
    for (const char* command : {"0", "1", "D", "d", "A"})
        sim.on(command, handler);
}

void RecordStore::add(std::string record)
{
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
    if (on_add)
        on_add(records_.back());
}

void RecordStore::add_production(int count, int first, const std::string& date)
{
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count; ++i) {
        const int n = ++added_, t = first + n;
        char head[40];
        std::snprintf(head, sizeof head, "1%.8s%02d:%02d:%02d", date.c_str(), t / 3600 % 24, t / 60 % 60, t % 60);
        records_.push_back(std::string(head) + "00100R" + std::to_string(n) + "$MAT1$PC1$1$1$120$7$NC1$120$0$M$$");
    }
}

size_t RecordStore::size() const
{
    std::lock_guard lock(mutex_);
    return records_.size();
}

std::vector<std::string> RecordStore::held() const
{
    std::lock_guard lock(mutex_);
    return {records_.begin(), records_.end()};
}

std::vector<std::string> RecordStore::commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

void RecordStore::split_parts(size_t n)
{
    std::lock_guard lock(mutex_);
    part_size_ = n;
}

void RecordStore::time_out(int n)
{
    std::lock_guard lock(mutex_);
    time_outs_ = n;
}

void RecordStore::overflow_count(bool on)
{
    std::lock_guard lock(mutex_);
    overflow_ = on;
}

void RecordStore::lose_acknowledges(int nth)
{
    std::lock_guard lock(mutex_);
    lose_every_ = nth;
    acknowledges_ = 0;
}

int RecordStore::lost_acknowledges() const
{
    std::lock_guard lock(mutex_);
    return lose_every_ > 0 ? acknowledges_ / lose_every_ : 0;
}

// The reply after the unit id: the count, then the record (an empty store answers a count of
// 0 with a blank head).
std::string RecordStore::reply_head() const
{
    std::string count = overflow_ ? "**" : std::to_string(records_.size());
    std::string record = records_.empty() ? "000/00/0000:00:00" : records_.front();
    if (level_ < 2.0) {
        count.insert(0, count.size() < 4 ? 4 - count.size() : 0, ' ');
        return count + record;
    }
    return count + "$" + record;
}

// Part n (0 to 2) of the head reply with its marker: "1" complete in one, "2" the second part
// ends the record, "0" more follows.
std::string RecordStore::part(int n) const
{
    const std::string whole = reply_head();
    if (part_size_ == 0 || whole.size() <= part_size_)
        return n == 0 ? whole + "1" : "";
    const size_t from = static_cast<size_t>(n) * part_size_;
    if (from >= whole.size())
        return "";
    const bool last = from + part_size_ >= whole.size();
    return whole.substr(from, part_size_) + (last ? (n == 1 ? "2" : "0") : "0");
}

std::string RecordStore::answer(std::string_view message)
{
    std::lock_guard lock(mutex_);
    commands_.emplace_back(message);
    if (message == "A" || message == "A1") {
        if (lose_every_ > 0 && ++acknowledges_ % lose_every_ == 0)
            return "";
        if (!records_.empty())
            records_.pop_front();
        return message == "A1" ? "0" : "";
    }
    if (time_outs_ > 0) {
        --time_outs_;
        return "";
    }
    if (message == "D0" || message == "D1" || message == "D2")
        return part(message[1] - '0');
    return reply_head();
}

}  // namespace vy::sim
