/*
 * Plays the person at a unit's screen: at set intervals it prints the query menu or result list
 * and answers with a choice. step() is meant to be called repeatedly with the current time; it
 * reads both memories, builds a record with query_record and puts it in the unit's store. A new
 * result list with rows goes before the menu.
 */
#include "controller-sim/query_operator.h"

namespace vy::sim {

// The chosen value is written only for ids from 1000: id 7 ends in "7$QN$", while id 1000 with
// choice 1 ends in "1000$QN1$".
std::string query_record(long id, int chosen, const std::string& date, const std::string& time)
{
    return "8" + date + time + std::to_string(id) + "$QN" + (id >= 1000 ? std::to_string(chosen) : "") + "$";
}

QueryOperator::QueryOperator(Controllers& plant, std::string unit, const ListMemory& menu, const QueryMemory& list,
                             int every, std::FILE* out)
    : plant_(plant), unit_(std::move(unit)), menu_(menu), list_(list), every_(every), out_(out)
{
}

bool QueryOperator::step(std::time_t now)
{
    if (now - last_ < every_)
        return false;
    // Set before looking at the screen, so an empty one also waits the full interval.
    last_ = now;
    const std::vector<ListMemory::Element> menu = menu_.elements('Q');
    const std::vector<QueryMemory::Row> rows = list_.rows();
    const int lists = list_.lists();
    std::string record, said;
    tm local{};
    localtime_r(&now, &local);
    char date[16], time[16];
    std::strftime(date, sizeof date, "%m/%d/%y", &local);
    std::strftime(time, sizeof time, "%H:%M:%S", &local);
    // Each list is answered once, by its count. A list still without rows is not marked, so a
    // later step can choose from it.
    if (lists > chosen_from_ && !rows.empty()) {
        chosen_from_ = lists;
        std::string columns;
        for (const QueryMemory::Column& c : list_.columns())
            columns += " | " + c.caption;
        std::fprintf(out_, "screen %s result list:%s\n", unit_.c_str(), columns.c_str());
        for (const QueryMemory::Row& r : rows) {
            std::string values;
            for (const std::string& v : r.values)
                values += " | " + v;
            std::fprintf(out_, "screen %s   %s%s\n", unit_.c_str(), r.id.c_str(), values.c_str());
        }
        // The row id must start with a number, or stol throws.
        record = query_record(std::stol(rows.front().id), 1, date, time);
        said = "chooses row " + rows.front().id;
    } else if (!menu.empty()) {
        std::string items;
        for (const ListMemory::Element& e : menu)
            items += " | " + std::string(static_cast<size_t>(e.level) * 2, ' ') + e.text;
        std::fprintf(out_, "screen %s query menu:%s\n", unit_.c_str(), items.c_str());
        // The pointers refer to the local menu copy and are good for this call only. Deeper
        // entries are printed, indented two blanks a level, but not picked.
        std::vector<const ListMemory::Element*> top;
        for (const ListMemory::Element& e : menu)
            if (e.level == 0)
                top.push_back(&e);
        // Goes round the top entries in turn: with two of them the picks are first, second, first.
        const ListMemory::Element& picked = *top[static_cast<size_t>(picks_++) % top.size()];
        record = query_record(std::stol(picked.id), 0, date, time);
        said = "picks " + picked.text;
    } else {
        return false;
    }
    // A controller without a store gets no record; the return value is whatever change() reports.
    const bool added = plant_.change(unit_, [&](Controller& c) {
        if (c.store)
            c.store->add(record);
    });
    std::fprintf(out_, "operator %s %s\n", unit_.c_str(), said.c_str());
    std::fflush(out_);
    return added;
}

}  // namespace vy::sim
