/*
 * Answers pick-list and PLC message commands from a tree for each list letter and one flat message
 * vector. attach routes each message to on_list or on_plc, which hold mutex_ while they log it,
 * let the fault knobs step in, check the controller lock and change the data. The finished reply
 * then passes through told_unlocked with mutex_ free again. Creates, zaps and cursor moves need an
 * earlier successful "L+", while the public methods let a test fill and read the data without one.
 */
#include "controller-sim/list_memory.h"
#include "controller-sim/reply_fields.h"

#include <algorithm>
#include <cstdio>

namespace vy::sim {

namespace {

// Keeps the text after the last "$" as a final field, even an empty one: "a$b$" gives "a", "b" and
// "".
std::vector<std::string> dollar_fields(std::string_view text)
{
    std::vector<std::string> out;
    for (size_t at; (at = text.find('$')) != std::string_view::npos; text.remove_prefix(at + 1))
        out.emplace_back(text.substr(0, at));
    out.emplace_back(text);
    return out;
}

}  // namespace

void ListMemory::attach(ControllerSim& sim)
{
    for (char letter : std::string_view("DESCPTKQ"))
        sim.on(std::string{'L', letter}, [this](std::string_view unit, std::string_view message) {
            return told_unlocked(unit, message, on_list(message));
        });
    sim.on("I", [this](std::string_view unit, std::string_view message) {
        return told_unlocked(unit, message, on_plc(message));
    });
}

// Its reply argument is complete, and mutex_ released, before this runs, so on_unlocked may call
// elements or screen without a deadlock. A timed-out unlock has an empty reply and a refused one
// ends in another code, so neither is reported.
std::string ListMemory::told_unlocked(std::string_view unit, std::string_view message, std::string reply)
{
    const bool plc = message[0] == 'I';
    if (on_unlocked && message.substr(plc ? 1 : 2) == "L-" && !reply.empty() && reply.back() == '0')
        on_unlocked(unit, plc ? 'I' : message[1]);
    return reply;
}

// Follows the cursor down from the top level. The result refers into the vectors themselves, so
// fetch it again after path or a level above it changes.
std::vector<ListMemory::Node>& ListMemory::level_of(List& list)
{
    std::vector<Node>* level = &list.top;
    for (size_t at : list.path)
        level = &(*level)[at].children;
    return *level;
}

// Reports the cursor's level, its depth and the child count of that level's last element, the one
// "D" would enter. The code goes through result, so a queued code alters only the reply's last
// character; whatever the command did stands.
std::string ListMemory::list_reply(List& list, char code)
{
    std::vector<Node>& level = level_of(list);
    const long subs = level.empty() ? 0 : static_cast<long>(level.back().children.size());
    const long count = static_cast<long>(level.size());
    return digits(count, 5) + digits(static_cast<long>(list.path.size()), 5) + "0" + digits(subs, 5) + digits(count, 5) +
           std::string(1, result(code));
}

std::string ListMemory::on_list(std::string_view message)
{
    std::lock_guard lock(mutex_);
    commands_.emplace_back(message);
    if (std::optional<std::string> knob = intercept(message))
        return *knob;
    // Indexing creates an empty, unlocked list at the first command for a letter.
    List& list = lists_[message[1]];
    const std::string_view sub = message.substr(2);
    if (sub == "L+" || sub == "L-") {
        const char r = result('0');
        // A queued refusal leaves the lock as it was.
        if (r == '0')
            list.locked = sub == "L+";
        return " " + digits(static_cast<long>(list.top.size()), 5) + r;
    }
    // Status comes before the lock test because reading needs no lock.
    if (sub.empty())
        return list_reply(list, '0');
    if (!list.locked)
        return list_reply(list, '1');
    if (sub == "X") {
        // A limit below the size takes elements from the front: with 5 elements and a limit of 2,
        // successive zaps leave 3, 1 and 0. Each is answered as done, so only the count in the
        // reply shows what is left.
        if (list.zap_takes < 0 || static_cast<long>(list.top.size()) <= list.zap_takes)
            list.top.clear();
        else
            list.top.erase(list.top.begin(), list.top.begin() + list.zap_takes);
        // The indices in path refer to the old tree, so the cursor must return to the top before
        // list_reply walks it.
        list.path.clear();
        return list_reply(list, '0');
    }
    if (sub == "D") {
        if (level_of(list).empty())
            return list_reply(list, '2');
        // Creates append, so the last element is the latest one created on this level, and its
        // children are what the next creates add.
        list.path.push_back(level_of(list).size() - 1);
        return list_reply(list, '0');
    }
    if (sub == "U") {
        if (list.path.empty())
            return list_reply(list, '2');
        list.path.pop_back();
        return list_reply(list, '0');
    }
    if (sub.starts_with("CA")) {
        std::vector<Node>& level = level_of(list);
        if (level.empty())
            return list_reply(list, '2');
        // A trigger goes to the level's last element, so it has to arrive after that element's
        // create and before the next one.
        level.back().element.triggers.emplace_back(sub.substr(2));
        lose_this();
        return deliver(list_reply(list, '0'));
    }
    if (sub.starts_with("C+")) {
        // The lock test has already answered creates on unlocked lists, so those use up no
        // refusal.
        if (refusals_ > 0) {
            --refusals_;
            return list_reply(list, refuse_code_);
        }
        // id$text$ and the value descriptor, which may hold "$" of its own.
        const std::string_view frame = sub.substr(2);
        // Only the first two "$" split the frame: "101$Lunch$N$5" gives id "101", text "Lunch" and
        // value "N$5".
        const size_t first = frame.find('$'), second = first == std::string_view::npos ? first : frame.find('$', first + 1);
        if (second == std::string_view::npos)
            return list_reply(list, '2');
        Element e{std::string(frame.substr(0, first)), std::string(frame.substr(first + 1, second - first - 1)),
                  std::string(frame.substr(second + 1)), static_cast<int>(list.path.size()), {}};
        level_of(list).push_back({std::move(e), {}});
        lose_this();
        std::string reply = deliver(list_reply(list, '0'));
        // Counts creates of all lists together, and only while the knob is on. With 3, the third
        // and sixth creates are stored but get no reply.
        return lose_every_ > 0 && ++creates_ % lose_every_ == 0 ? "" : reply;
    }
    return list_reply(list, '2');
}

std::string ListMemory::on_plc(std::string_view message)
{
    std::lock_guard lock(mutex_);
    commands_.emplace_back(message);
    if (std::optional<std::string> knob = intercept(message))
        return *knob;
    const std::string_view sub = message.substr(1);
    auto nine = [](long n, char code) { return " " + digits(n, 5) + std::string(1, code); };
    if (sub == "L+" || sub == "L-") {
        const char r = result('0');
        if (r == '0')
            plc_locked_ = sub == "L+";
        return nine(static_cast<long>(plc_.size()), r);
    }
    if (sub == "L") {
        // plc_at_ is one-based, so 0 means there is no current message to index.
        if (plc_at_ == 0)
            return "$ $ $ $" + std::string(1, result('2'));
        const PlcMessage& m = plc_[plc_at_ - 1];
        return m.id + "$" + m.message + "$" + m.scrap + "$" + m.delay + "$" + std::string(1, result('0'));
    }
    if (!plc_locked_)
        return nine(static_cast<long>(plc_.size()), '1');
    if (sub == "X") {
        const long take = plc_zap_takes_ < 0 ? static_cast<long>(plc_.size())
                                              : std::min(plc_zap_takes_, static_cast<long>(plc_.size()));
        plc_.erase(plc_.begin(), plc_.begin() + take);
        // The erase shifts the messages, so the old cursor could point at another one or past the
        // end.
        plc_at_ = 0;
        return nine(static_cast<long>(plc_.size()), result('0'));
    }
    if (sub.starts_with("C+")) {
        const std::vector<std::string> f = dollar_fields(sub.substr(2));
        // Four values, each closed by "$", make five fields; without the last "$" there are four
        // and the create is refused.
        if (f.size() < 5)
            return nine(static_cast<long>(plc_at_), '2');
        // Inserts behind the current message and makes the new one current, so a run of creates
        // keeps its order.
        plc_.insert(plc_.begin() + static_cast<long>(plc_at_), PlcMessage{f[0], f[1], f[2], f[3]});
        ++plc_at_;
        lose_this();
        return deliver(nine(static_cast<long>(plc_at_), result('0')));
    }
    return nine(static_cast<long>(plc_at_), '2');
}

std::vector<ListMemory::Element> ListMemory::elements(char letter) const
{
    std::lock_guard lock(mutex_);
    std::vector<Element> out;
    auto it = lists_.find(letter);
    if (it == lists_.end())
        return out;
    // A lambda cannot name itself, so it is passed in as self. Each element is stored before its
    // children.
    auto walk = [&out](auto&& self, const std::vector<Node>& level) -> void {
        for (const Node& n : level) {
            out.push_back(n.element);
            self(self, n.children);
        }
    };
    walk(walk, it->second.top);
    return out;
}

// fill('D', 2) adds "900" with text "Old 0" and "901" with "Old 1", behind what the list already
// holds.
void ListMemory::fill(char letter, int n)
{
    std::lock_guard lock(mutex_);
    for (int i = 0; i < n; ++i)
        lists_[letter].top.push_back({Element{std::to_string(900 + i), "Old " + std::to_string(i), "N", 0, {}}, {}});
}

void ListMemory::zap_takes(char letter, long n)
{
    std::lock_guard lock(mutex_);
    if (letter == 'I')
        plc_zap_takes_ = n;
    else
        lists_[letter].zap_takes = n;
}

void ListMemory::refuse_creates(char code, int n)
{
    std::lock_guard lock(mutex_);
    refuse_code_ = code;
    refusals_ = n;
}

void ListMemory::lose_every(int n)
{
    std::lock_guard lock(mutex_);
    lose_every_ = n;
}

bool ListMemory::locked(char letter) const
{
    std::lock_guard lock(mutex_);
    // find rather than indexing, so asking about an unused letter adds no list and gives false.
    auto it = lists_.find(letter);
    return letter == 'I' ? plc_locked_ : it != lists_.end() && it->second.locked;
}

std::vector<ListMemory::PlcMessage> ListMemory::plc_messages() const
{
    std::lock_guard lock(mutex_);
    return plc_;
}

void ListMemory::add_plc_message(PlcMessage m)
{
    std::lock_guard lock(mutex_);
    plc_.push_back(std::move(m));
}

std::vector<std::string> ListMemory::commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

// Must not hold mutex_ itself: plc_messages and elements each lock it, and a std::mutex cannot be
// locked twice by one thread.
std::string ListMemory::screen(std::string_view unit, char letter) const
{
    static const std::map<char, std::string_view> kNames{
        {'D', "downtime codes"}, {'S', "scrap codes"},     {'E', "employees"},     {'C', "custom menu"},
        {'P', "setup libraries"}, {'T', "tool libraries"}, {'K', "lock libraries"}, {'I', "PLC messages"}};
    const auto name = kNames.find(letter);
    if (name == kNames.end())
        return "";
    const std::string head = "screen " + std::string(unit) + " ";
    std::string out = head + std::string(name->second) + ":\n";
    if (letter == 'I') {
        // Each value after its one-character reference.
        auto value = [](const std::string& v) { return v.empty() ? v : v.substr(1); };
        for (const PlcMessage& m : plc_messages())
            out += head + "  " + m.id + " " + value(m.message) + ", scrap " + value(m.scrap) + ", downtime " +
                   value(m.delay) + "\n";
        return out;
    }
    // Two blanks plus two for each level: a top element is indented by 2, one created on level 2
    // by 6.
    for (const Element& e : elements(letter))
        out += head + std::string(2 + 2 * static_cast<size_t>(e.level), ' ') + e.id + " " + e.text + "\n";
    return out;
}

void ListMemory::lose_all()
{
    std::lock_guard lock(mutex_);
    // Clearing the map also drops each list's cursor, lock and zap limit, so the next command
    // finds a fresh list.
    lists_.clear();
    plc_.clear();
    plc_at_ = 0;
    plc_locked_ = false;
}

}  // namespace vy::sim
