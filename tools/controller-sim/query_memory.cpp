/*
 * Keeps one query result list, its columns and its rows, and answers the commands that build, read
 * and clear it. All of them pass through on_query, which logs the command, lets the fault knobs
 * step in, and then checks the lock before any change. A list is begun by the first-column create
 * and grows by further columns; a row create opens a row, and later values go to the newest row.
 * The accessors give tests copies taken under the same mutex.
 */
#include "controller-sim/query_memory.h"
#include "controller-sim/reply_fields.h"

#include <cstdio>

namespace vy::sim {

namespace {

// "width$" + align + "caption$".
std::optional<QueryMemory::Column> column_of(std::string_view item)
{
    // Splits at the first "$" and takes one character of alignment after it: "12$LName$" gives
    // width "12", align "L" and caption "Name". Without a closing "$" there is no column.
    const size_t first = item.find('$');
    if (first == std::string_view::npos || first + 1 >= item.size() || item.back() != '$')
        return std::nullopt;
    return QueryMemory::Column{std::string(item.substr(0, first)), std::string(item.substr(first + 1, 1)),
                               std::string(item.substr(first + 2, item.size() - first - 3))};
}

}  // namespace

void QueryMemory::attach(ControllerSim& sim)
{
    auto handler = [this](std::string_view, std::string_view message) { return on_query(message); };
    sim.on("Q", handler);
    sim.on("QL", handler);
}

// The 14 characters after the unit id of "QH" and "QD": column, backup flag, 5 unread (the
// row for "QD" in the last five of the ten), result.
std::string QueryMemory::state(char code, bool header) const
{
    // The column figure is the number of columns for "QH" but the number of values in the newest
    // row for "QD", or 0 without rows. A sender can tell from it whether its last create arrived.
    const long row = static_cast<long>(rows_.size());
    const long column = header || rows_.empty() ? static_cast<long>(header ? columns_.size() : 0)
                                                : static_cast<long>(rows_.back().values.size());
    return digits(column, 2) + "0" + "     " + digits(row, 5) + std::string(1, code);
}

std::string QueryMemory::on_query(std::string_view message)
{
    std::lock_guard lock(mutex_);
    commands_.emplace_back(message);
    if (std::optional<std::string> knob = intercept(message))
        return *knob;
    const std::string_view sub = message.substr(1);
    if (sub == "L+" || sub == "L-") {
        // The lock changes only when the result is '0', so a refused "L+" or "L-" leaves it as it
        // was.
        const char r = result('0');
        if (r == '0')
            locked_ = sub == "L+";
        return " " + digits(static_cast<long>(rows_.size()), 5) + r;
    }
    if (sub == "X") {
        if (!locked_)
            return "0" + digits(static_cast<long>(rows_.size()), 5) + "00000" + "1";
        // Capped at the row count so the erase stays in range. With 10 rows and a limit of 4,
        // three clears leave 6, 2 and 0 rows; the columns go only with the last row.
        const long take = clear_takes_ < 0 ? static_cast<long>(rows_.size())
                                           : std::min(clear_takes_, static_cast<long>(rows_.size()));
        rows_.erase(rows_.begin(), rows_.begin() + take);
        if (rows_.empty())
            columns_.clear();
        return "0" + digits(static_cast<long>(rows_.size()), 5) + "00000" + std::string(1, result('0'));
    }
    const bool header = sub.starts_with("H");
    if (!header && !sub.starts_with("D"))
        return "";
    std::string_view frame = sub.substr(1);
    // A bare "QH" or "QD" only reads the state, so it is answered ahead of the lock check.
    if (frame.empty())
        return state(result('0'), header);
    if (!locked_)
        return state('1', header);
    if (header) {
        std::string_view item = frame.substr(1);
        if (frame[0] == 'C') {
            if (item.size() < 3)
                return state('2', header);
            // The first column carries three extra characters in front: "03112$LName$" gives
            // header "031" and column "12$LName$". It replaces the old columns and raises the list
            // count, by which QueryOperator notices a new list.
            header_ = std::string(item.substr(0, 3));
            ++lists_;
            item.remove_prefix(3);
            columns_.clear();
        } else if (frame[0] != 'A') {
            return state('2', header);
        }
        const std::optional<Column> c = column_of(item);
        if (!c)
            return state('2', header);
        columns_.push_back(*c);
    } else if (frame.starts_with("C+")) {
        frame.remove_prefix(2);
        const size_t id_end = frame.find('$');
        // The search for "$" comes first, so back() is not called on an empty frame. "7$Bolt$"
        // gives a row with id "7" and first value "Bolt".
        if (id_end == std::string_view::npos || frame.back() != '$')
            return state('2', header);
        rows_.push_back({std::string(frame.substr(0, id_end)),
                         {std::string(frame.substr(id_end + 1, frame.size() - id_end - 2))}});
    } else if (frame[0] == 'A' && !rows_.empty() && frame.back() == '$') {
        // Drops the leading "A" and the closing "$", so "AM6$" adds "M6" to the newest row.
        rows_.back().values.emplace_back(frame.substr(1, frame.size() - 2));
    } else {
        return state('2', header);
    }
    // Refused creates have returned by now, so only a real change is reported to the fault knobs.
    // The change is already stored if deliver() then loses the reply.
    lose_this();
    return deliver(state(result('0'), header));
}

std::vector<QueryMemory::Column> QueryMemory::columns() const
{
    std::lock_guard lock(mutex_);
    return columns_;
}

std::vector<QueryMemory::Row> QueryMemory::rows() const
{
    std::lock_guard lock(mutex_);
    return rows_;
}

std::string QueryMemory::header() const
{
    std::lock_guard lock(mutex_);
    return header_;
}

bool QueryMemory::locked() const
{
    std::lock_guard lock(mutex_);
    return locked_;
}

int QueryMemory::lists() const
{
    std::lock_guard lock(mutex_);
    return lists_;
}

// The limit holds for each later clear until it is set again.
void QueryMemory::clear_takes(long n)
{
    std::lock_guard lock(mutex_);
    clear_takes_ = n;
}

std::vector<std::string> QueryMemory::commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

}  // namespace vy::sim
