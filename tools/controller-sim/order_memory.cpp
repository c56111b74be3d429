/*
 * Answers a simulated controller's order commands from an in-memory list of orders, each with its
 * own items. Handlers registered on the simulator pass messages to on_command(), which takes the
 * mutex, logs the message, gives intercept() the first chance to reply, and otherwise routes to
 * the caption, item, order or lock step. Those steps share two 1-based positions, the current
 * order and the current entry within it, where 0 means none. Creating, editing or deleting orders
 * and entries requires the order lock to be held first. Each step picks a result character, passes
 * it through result(), and the finished reply leaves through deliver().
 */
#include "controller-sim/order_memory.h"
#include "controller-sim/reply_fields.h"

#include <algorithm>
#include <cstdio>

namespace vy::sim {

namespace {

// The fields of "name$material$[pcode$]".
std::vector<std::string> fields(std::string_view text)
{
    // Each field ends at its "$", so text after the last "$" is dropped: "oak$red$x" gives "oak"
    // and "red", and text without any "$" gives an empty list.
    std::vector<std::string> out;
    for (size_t at; (at = text.find('$')) != std::string_view::npos; text.remove_prefix(at + 1))
        out.emplace_back(text.substr(0, at));
    return out;
}

// Lock codes of the areas with a state code of their own, and those whose state code is the
// lock code.
constexpr std::string_view kLockCodes[] = {"OL",  "oL",  "PL",  "ML",  "CL",  "TL", "KL", "LDL", "LEL", "LSL", "LCL",
                                           "LQL", "QL",  "LPL", "LTL", "LKL", "NL", "BL", "GL",  "IL",  "RL"};
constexpr std::string_view kStateCodes[] = {"M", "C", "T", "K", "N", "G", "I", "R"};

// The customer firmware's level, whose orders carry no material.
bool firmware_level(double level) { return level > 1.105 && level < 1.115; }

// The field digit of "UC" + digit + "$" + value (or "OC"/"IC" + digit + "$" + caption), or -1.
int user_digit(std::string_view sub, int fields)
{
    // The size test comes first so that the indexing stays in range. With 8 fields "UC7$abc" gives
    // 7, while "UC8$abc" gives -1.
    if (sub.size() < 4 || sub[3] != '$' || sub[2] < '0' || sub[2] >= '0' + fields)
        return -1;
    return sub[2] - '0';
}

}  // namespace

// The handlers capture this, so the object must outlive their use by the simulator. They ignore
// the first argument and work from the message alone.
void OrderMemory::attach(ControllerSim& sim)
{
    auto handler = [this](std::string_view, std::string_view message) { return on_command(message); };
    for (std::string_view code : kLockCodes)
        sim.on(std::string(code), handler);
    for (std::string_view code : kStateCodes)
        sim.on(std::string(code), handler);
    sim.on("X", handler);
    sim.on("HU", handler);
    sim.on("O", handler);
    sim.on("o", handler);
}

// Registers just the caption, order and item commands. The lock codes get no handler here, for a
// simulator that is to have its locks answered elsewhere.
void OrderMemory::attach_orders(ControllerSim& sim)
{
    auto handler = [this](std::string_view, std::string_view message) { return on_command(message); };
    for (const char* prefix : {"HU", "O", "o"})
        sim.on(prefix, handler);
}

// Empties the memory but keeps the command log and the address counter, so orders created
// afterwards do not start again at an old address.
void OrderMemory::lose_all()
{
    std::lock_guard lock(mutex_);
    orders_.clear();
    captions_.clear();
    locked_.clear();
    current_ = current_item_ = 0;
}

std::string OrderMemory::on_command(std::string_view message)
{
    // Held for the whole command. The on_ steps and their helpers read and change the shared state
    // without locking, so they must be reached through here.
    std::lock_guard lock(mutex_);
    // Logged before intercept() runs, so a command that it answers still shows up in commands().
    commands_.emplace_back(message);
    if (std::optional<std::string> knob = intercept(message))
        return *knob;
    // "OL" and "oL" begin like order commands but are lock codes, so an "L" in second place sends
    // them to on_lock().
    const bool order = !message.empty() && (message[0] == 'O' || message[0] == 'o') && message.substr(1, 1) != "L";
    const bool item = order && message.substr(1, 1) == "I";
    std::string reply = message.starts_with("HU") ? on_caption(message)
                        : item                    ? on_item(message)
                        : order                   ? on_order(message)
                                                  : on_lock(message);
    return deliver(std::move(reply));
}

std::string OrderMemory::address_text(int address) const { return digits(address, level_ >= 3.0 ? 5 : 4); }

std::string OrderMemory::on_lock(std::string_view message)
{
    const char sign = message.back();
    // Strips one trailing sign: "OL+" locks "OL", "OL-" releases it, and plain "OL" changes
    // nothing and just reports.
    std::string code(message.substr(0, sign == '+' || sign == '-' ? message.size() - 1 : message.size()));
    const bool locking = sign == '+';
    // A code is stored at most once, so locking twice still needs a single release.
    if (locking && std::find(locked_.begin(), locked_.end(), code) == locked_.end())
        locked_.push_back(code);
    if (sign == '-')
        std::erase(locked_, code);
    // The lock is entered before result() is asked. Any answer other than '0' takes it out again,
    // even when it was already held before this command.
    const char r = result('0');
    if (r != '0' && locking)
        std::erase(locked_, code);
    // Counted for the two order lock codes; other codes report 0.
    const long count = code == "OL" || code == "oL" ? static_cast<long>(orders_.size()) : 0;
    if (code.front() == 'X')
        return digits(count, 2) + r;
    std::string form = " " + digits(count, 5) + r;
    if (code == "oL" && level_ >= 2.0)
        return address_text(current_ ? orders_[current_ - 1].address : 0) + form;
    return form;
}

// Both forms share a tail: state, backup mark, number of items, position of the order and result.
// Without a current order these are 'W', a blank, 0 and 0, so the reply keeps its shape.
std::string OrderMemory::order_reply(bool fixed, char code) const
{
    const Order* o = current_ ? &orders_[current_ - 1] : nullptr;
    const std::string tail = std::string{o ? o->state : 'W', o && o->backup ? 'S' : ' '} +
                             digits(o ? static_cast<long>(o->items.size()) : 0, 5) +
                             digits(static_cast<long>(current_), 5) + code;
    // The fixed form names the order by its address, with 0 for none, in place of the "$" fields.
    if (fixed)
        return address_text(o ? o->address : 0) + tail;
    if (firmware_level(level_))
        return (o ? o->name : "") + "$" + tail;
    if (!o)
        return "$$" + tail;
    // The pcode follows the tail, unlike name and material, and is left out together with its "$"
    // when empty.
    return o->name + "$" + o->material + "$" + tail + (o->pcode.empty() ? "" : o->pcode + "$");
}

// Returns null without a current order, with entry position 0, and with the position one past the
// last entry. Callers must test for null before using the entry.
const OrderMemory::Item* OrderMemory::entry() const
{
    const Order* o = current_ ? &orders_[current_ - 1] : nullptr;
    return o && current_item_ && current_item_ <= o->items.size() ? &o->items[current_item_ - 1] : nullptr;
}

std::string OrderMemory::item_reply(bool fixed, char code) const
{
    // The state letter of the current entry: "M" a message line, "T" a description, "W" an item.
    const Item* at = entry();
    // The "M:" and "D:" marks were put in front of the frame by on_item() when the entry was
    // stored.
    const std::string* frame = at ? &at->frame : nullptr;
    const char* state = !frame ? "W" : frame->starts_with("M:") ? "M" : frame->starts_with("D:") ? "T" : "W";
    const std::string tail = state + digits(static_cast<long>(current_item_), 5) + code;
    // Entry addresses are derived from the position: entry 3 has 5003. They shift when an entry is
    // inserted ahead, unlike an order's address.
    return fixed ? address_text(current_item_ ? 5000 + static_cast<int>(current_item_) : 0) + tail : tail;
}

// Either code is enough, so a lock taken as "OL" also covers commands sent in the "o" form.
bool OrderMemory::orders_locked() const
{
    return std::find(locked_.begin(), locked_.end(), "OL") != locked_.end() ||
           std::find(locked_.begin(), locked_.end(), "oL") != locked_.end();
}

char OrderMemory::print_chunk(std::string_view sub, std::string& print) const
{
    // Skips the "C" or "A" letter, and from level 2.0 three more characters. There "CxyzTEXT"
    // stores "TEXT"; a piece shorter than the four skipped characters is refused.
    const size_t skip = 1 + (level_ >= 2.0 ? 3 : 0);
    if (sub.size() < skip || (sub[0] != 'C' && sub[0] != 'A'))
        return '8';
    // "C" starts the text afresh and "A" appends, so a long text arrives as one "C" piece followed
    // by "A" pieces.
    if (sub[0] == 'C')
        print.clear();
    print += sub.substr(skip);
    return '0';
}

// Result characters used here: '1' the order lock is not held, '2' there is no order, '8' the
// command is not understood, finds nothing or cannot move. The lock is tested first, so an
// unlocked change gets '1' even with no orders.
std::string OrderMemory::on_order(std::string_view message)
{
    const bool fixed = message[0] == 'o';
    std::string_view sub = message.substr(1);
    const bool held = orders_locked();
    const size_t before = current_;
    char own = '0';
    if (sub.empty()) {
        own = orders_.empty() ? '2' : '0';
    } else if (sub == "+" || sub == "-") {
        // Stepping stops at both ends: with 3 orders, "+" on the third gives '8' and leaves the
        // position alone.
        if (orders_.empty())
            own = '2';
        else if (sub == "+" ? current_ < orders_.size() : current_ > 1)
            current_ += sub == "+" ? 1 : -1;
        else
            own = '8';
    } else if (sub.starts_with("ST") || sub.starts_with("SD")) {  // "SD" goes on from the current order
        const auto key = fields(sub.substr(2));
        own = '8';
        // "SD" begins at the current order itself, not the one after: at position 3 the search
        // starts from index 2. A failed search leaves the current order unchanged.
        for (size_t i = sub.starts_with("SD") && current_ ? current_ - 1 : 0; i < orders_.size() && !key.empty(); ++i)
            if (orders_[i].name == key[0] && (key.size() < 2 || orders_[i].material == key[1])) {
                current_ = i + 1;
                own = '0';
                break;
            }
    } else if (sub.starts_with("SA")) {
        own = '8';
        for (size_t i = 0; i < orders_.size(); ++i)
            if (address_text(orders_[i].address) == sub.substr(2)) {
                current_ = i + 1;
                own = '0';
            }
    } else if (sub.starts_with("C+")) {
        const auto key = fields(sub.substr(2));
        if (!held) {
            own = '1';
        } else if (key.empty()) {
            own = '8';
        } else {
            // Missing material and pcode become empty strings. The address comes from a running
            // counter, so deleting orders does not free theirs for reuse.
            orders_.push_back({key[0], key.size() > 1 ? key[1] : "", key.size() > 2 ? key[2] : "", {}, next_address_++});
            current_ = orders_.size();
            current_item_ = 0;
            lose_this();
        }
    } else if (sub == "D") {
        if (!held) {
            own = '1';
        } else if (!current_) {
            own = '2';
        } else {
            orders_.erase(orders_.begin() + static_cast<long>(current_ - 1));
            // The following order slides into the freed position: deleting 2 of 3 leaves position
            // 2 on the former third. Deleting the last one moves back by one, and reaches 0 when
            // none remain.
            current_ = std::min(current_, orders_.size());
            current_item_ = 0;
            lose_this();
        }
    } else if (sub.starts_with("P") || sub.starts_with("B")) {
        // Print text is accepted without the order lock, unlike the field and material lines
        // below.
        own = current_ ? print_chunk(sub.substr(1), orders_[current_ - 1].print) : '2';
    } else if (sub.starts_with("UC") || sub.starts_with("MN") || sub.starts_with("MC")) {
        own = !held ? '1' : !current_ ? '2' : order_line(sub, orders_[current_ - 1]);
    } else if (sub == "X") {
        own = !held ? '1' : orders_.empty() ? '2' : '0';
        if (held)
            orders_.clear(), current_ = 0, current_item_ = 0;
    } else {
        own = '8';
    }
    // An order made current, or found again by a search, has its entry pointer after its last
    // entry, where the next entry goes: the engine steps back from there to the last one.
    const bool found = own == '0' && (sub.starts_with("ST") || sub.starts_with("SD") || sub.starts_with("SA"));
    // For an order with 3 entries the pointer becomes 4, so "OI-" lands on 3. The search case is
    // tested separately because finding the order that is already current leaves the position
    // equal.
    if (current_ != before || found)
        current_item_ = current_ ? orders_[current_ - 1].items.size() + 1 : 0;
    return order_reply(fixed, result(own));
}

// Works on the current order, so one must be selected or created first. Adds '3' for no current
// entry and '6' for a command not accepted here.
std::string OrderMemory::on_item(std::string_view message)
{
    const bool fixed = message[0] == 'o';
    std::string_view sub = message.substr(2);
    const bool held = orders_locked();
    Order* o = current_ ? &orders_[current_ - 1] : nullptr;
    // The cast lets the const lookup serve edits too. The pointer is invalid once an entry is
    // inserted, which is why item_reply() looks the entry up again.
    Item* at = const_cast<Item*>(entry());
    char own = '0';
    if (!o) {
        own = '2';
    } else if (sub.empty() || sub == " ") {
        own = o->items.empty() ? '3' : '0';
    } else if (sub == "+" || sub == "-") {
        if (o->items.empty())
            own = '3';
        else if (sub == "+" ? current_item_ < o->items.size() : current_item_ > 1)
            current_item_ += sub == "+" ? 1 : -1;
        else
            own = '8';
    } else if ((sub == "L" || sub == "l" || sub == "A") && at) {
        // An upload has its own layout and returns directly, bypassing item_reply(). It leaves the
        // entry pointer where it is.
        return upload(sub, fixed, *at, current_item_);
    } else if (sub.starts_with("CH")) {
        // "CH" and "UC" must be tested ahead of the general "C" branch, which would otherwise take
        // "CH" as a frame.
        own = !held ? '1' : !at ? '3' : '0';
        if (own == '0')
            at->holecount = sub.substr(2);
    } else if (sub.starts_with("UC")) {
        const int digit = user_digit(sub, 2);
        own = !held ? '1' : !at ? '3' : digit < 0 ? '6' : '0';
        if (own == '0')
            at->user[static_cast<size_t>(digit)] = sub.substr(4);
    } else if (sub.starts_with("P") || sub.starts_with("B")) {
        own = at ? print_chunk(sub.substr(1), at->print) : '3';
    } else if (sub.starts_with("C") || sub.starts_with("c") || sub.starts_with("M")) {
        const char direction = sub.size() > 1 ? sub[1] : ' ';
        std::string frame(sub.substr(2));
        if (sub[0] == 'M')
            frame = "M:" + frame;
        if (!held) {
            own = '1';
        } else if (direction == '+' || direction == 'D') {
            // A description goes in as an entry of its own after the item, counted like one.
            if (direction == 'D')
                frame = "D:" + frame;
            // After the current entry, or last when the pointer is past the end.
            const size_t after = std::min(current_item_, o->items.size());
            // With 3 entries and the pointer at 2, the new one goes in as the third. With the
            // pointer at 4 it is appended as the fourth. The pointer then names the new entry, so
            // repeated inserts keep their order.
            o->items.insert(o->items.begin() + static_cast<long>(after), Item{frame});
            current_item_ = after + 1;
            lose_this();
        } else if (direction == '.' && at) {
            // Replaces the frame alone; hole count, user fields and print text of the entry stay.
            at->frame = frame;
            lose_this();
        } else {
            own = '6';
        }
    } else {
        own = '6';
    }
    return item_reply(fixed, result(own));
}

// Stores one extra line of an order. The caller has already checked the lock and that an order is
// current.
char OrderMemory::order_line(std::string_view sub, Order& o) const
{
    if (sub.starts_with("UC")) {
        const int digit = user_digit(sub, 8);
        if (digit < 0)
            return '8';
        o.user[static_cast<size_t>(digit)] = sub.substr(4);
        return '0';
    }
    // "MN" + count + "$", "MC" + index + "$" + material + "$"
    const auto parts = fields(sub.substr(2));
    // At most two characters, all decimal digits, so the conversion below can neither throw nor
    // overflow.
    if (parts.empty() || parts[0].empty() || parts[0].size() > 2 ||
        parts[0].find_first_not_of("0123456789") != std::string::npos)
        return '8';
    const size_t n = std::stoul(parts[0]);
    if (sub.starts_with("MN")) {
        o.substituteCount = static_cast<int>(n);
        o.substitutes.clear();
        return n <= 10 ? '0' : '8';
    }
    if (n > 9 || parts.size() < 2)
        return '8';
    // Lines may come in any order: index 4 on an empty list grows it to 5, with the first four
    // left empty until their own lines arrive.
    if (o.substitutes.size() <= n)
        o.substitutes.resize(n + 1);
    o.substitutes[n] = parts[1];
    return '0';
}

// The "A" and "l" forms are chosen before the address form, so for them fixed adds the address and
// leaves the text unchanged.
std::string OrderMemory::upload(std::string_view sub, bool fixed, const Item& item, size_t index)
{
    // The address in the "oI" form, then the message line after one character, the item's
    // fields with a "$" after the last ("l"), its frame as it came at the firmware level, its
    // 19 characters below 2.0 (22 with the unit id and the result), or its first 20 characters
    // and four blanks.
    const std::string head = fixed ? address_text(5000 + static_cast<int>(index)) : "";
    const std::string& frame = item.frame;
    std::string text;
    if (sub == "A")
        text = " " + (frame.starts_with("M:") ? frame.substr(2) : frame + "$");
    else if (sub == "l")
        text = frame + "$";
    else if (!fixed && firmware_level(level_))
        text = frame;
    else if (!fixed)
        text = frame.substr(0, 19);
    else {
        // Resizing also fills short frames: 5 characters get 19 blanks, so the text is always 24
        // long.
        text = frame.substr(0, 20);
        text.resize(24, ' ');
    }
    return head + text + result('0');
}

// Needs no lock and no order. The reply is the result character alone.
std::string OrderMemory::on_caption(std::string_view message)
{
    if (message == "HUX") {
        captions_.clear();
        return std::string(1, result('0'));
    }
    // "HU" + "OC" (order field) or "IC" (item field) + digit + "$" + caption
    const std::string_view sub = message.substr(2);
    const bool kind = sub.starts_with("OC") || sub.starts_with("IC");
    const int digit = kind ? user_digit(sub, sub[0] == 'O' ? 8 : 2) : -1;
    // The key keeps kind and digit: "HUOC3$Colour" stores "Colour" under "OC3". A repeated caption
    // replaces the earlier one.
    if (digit >= 0)
        captions_[std::string(sub.substr(0, 3))] = std::string(sub.substr(4));
    return std::string(1, result(digit >= 0 ? '0' : '6'));
}

std::map<std::string, std::string> OrderMemory::captions() const
{
    std::lock_guard lock(mutex_);
    return captions_;
}

// Sets what later order replies show as state and backup mark. The index is 1-based; 0 or one past
// the list is ignored.
void OrderMemory::set_state(size_t index, char state, bool backup)
{
    std::lock_guard lock(mutex_);
    if (index == 0 || index > orders_.size())
        return;
    orders_[index - 1].state = state;
    orders_[index - 1].backup = backup;
}

// Returns a copy made under the mutex, so the caller can read it while commands go on changing the
// list.
std::vector<OrderMemory::Order> OrderMemory::orders() const
{
    std::lock_guard lock(mutex_);
    return orders_;
}

std::vector<std::string> OrderMemory::locked() const
{
    std::lock_guard lock(mutex_);
    return locked_;
}

std::vector<std::string> OrderMemory::commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

}  // namespace vy::sim
