#include "transport/corvanelink/ports.h"

#include <cstring>
#include <deque>
#include <mutex>

namespace vy::link {
namespace {

constexpr int32_t growth = 5;

// Index 0 stays unused so that ids run from 1 to size() - 1. A deque, so that growing it
// never moves a record another thread is working on.
std::deque<PortRecord>& table()
{
    static std::deque<PortRecord> records;
    return records;
}

int32_t slot_count() { return table().empty() ? 0 : static_cast<int32_t>(table().size()) - 1; }

}  // namespace

std::unique_lock<std::mutex> lock_table()
{
    static std::mutex guard;
    return std::unique_lock<std::mutex>(guard);
}

PortRecord* open_port(int32_t id)
{
    if (id < 1 || id > slot_count() || !table()[id].in_use)
        return nullptr;
    return &table()[id];
}

PortRecord* find_port(int32_t id)
{
    auto held = lock_table();
    return open_port(id);
}

int32_t first_port_named(const char* name)
{
    for (int32_t id = 1; id <= slot_count(); ++id)
        if (table()[id].in_use && std::strcmp(table()[id].name, name) == 0)
            return id;
    return 0;
}

int32_t take_slot(const char* name)
{
    int32_t id = 1;
    while (id <= slot_count() && table()[id].taken)
        ++id;
    if (id > slot_count())
        table().resize(slot_count() + growth + 1);  // keeps ids, new slots zeroed
    PortRecord& record = table()[id];
    record = PortRecord{};
    record.taken = true;
    std::strncpy(record.name, name, CL_NAME_MAX - 1);
    return id;
}

PortRecord& slot(int32_t id) { return table()[id]; }

}  // namespace vy::link
