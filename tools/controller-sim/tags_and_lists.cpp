#include "controller-sim/tags_and_lists.h"

#include <algorithm>
#include <cstdio>

namespace vy::sim {

namespace {

constexpr std::string_view kBoth = " -1";
constexpr std::string_view kOrder = "  0";
constexpr std::string_view kItem = "  1";

// A count as the list reply carries it: five digits, zero-filled.
std::string five(long n)
{
    char out[16];
    std::snprintf(out, sizeof out, "%05ld", n);
    return out;
}

}  // namespace

void TagsAndLists::attach(ControllerSim& sim)
{
    sim.on("H", [this](std::string_view, std::string_view message) { return on_h(message); });
    for (char letter : std::string_view("DESCPTKQ"))
        sim.on(std::string{'L', letter, 'X'}, [this](std::string_view, std::string_view message) { return on_list(message); });
}

std::string TagsAndLists::on_h(std::string_view message)
{
    std::lock_guard lock(mutex_);
    commands_.emplace_back(message);
    if (message.size() < 6)
        return "1";
    const char kind = message[1], action = message[2];
    std::string_view which = message.substr(3, 3), text = message.substr(6);
    std::vector<std::string> keys;
    for (std::string_view w : which == kBoth ? std::vector<std::string_view>{kOrder, kItem} : std::vector{which})
        keys.push_back(kind + std::string(w));
    for (const std::string& key : keys) {
        if (action == 'C')
            messages_[key] = text;
        else if (action == 'A')
            messages_[key] += text;
        else if (action == 'D')
            messages_.erase(key);
        else
            return "1";
    }
    if (h_results_.empty())
        return "0";
    char code = h_results_.front();
    h_results_.pop_front();
    return std::string(1, code);
}

std::string TagsAndLists::on_list(std::string_view message)
{
    std::lock_guard lock(mutex_);
    commands_.emplace_back(message);
    List& list = lists_[message[1]];
    if (list.result != '1') {
        list.elements = list.taken < 0 ? 0 : std::max(0L, list.elements - list.taken);
        if (list.elements == 0)
            list.sub_elements = 0;
    }
    // Elements, current level, backup flag, sub-elements, index, result code.
    return five(list.elements) + five(0) + "0" + five(list.sub_elements) + five(0) + list.result;
}

std::optional<std::string> TagsAndLists::message(char kind, std::string_view which) const
{
    std::lock_guard lock(mutex_);
    auto it = messages_.find(kind + std::string(which));
    if (it == messages_.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::string> TagsAndLists::commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

void TagsAndLists::h_results(std::string codes)
{
    std::lock_guard lock(mutex_);
    h_results_.assign(codes.begin(), codes.end());
}

void TagsAndLists::set_list(char letter, long elements, long sub_elements, long taken_per_clear, char result)
{
    std::lock_guard lock(mutex_);
    lists_[letter] = {elements, sub_elements, taken_per_clear, result};
}

long TagsAndLists::elements(char letter) const
{
    std::lock_guard lock(mutex_);
    auto it = lists_.find(letter);
    return it == lists_.end() ? 0 : it->second.elements;
}

}  // namespace vy::sim
