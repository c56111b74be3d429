/*
 * Answers pattern and operation commands from a vector of patterns held in memory, the way a
 * controller would. A command enters through on_command, which logs it, lets the fault knobs step
 * in, and passes it to on_pattern or on_operation; the reply then leaves through deliver(). The
 * handlers share two 1-based positions, current_ and current_op_, where 0 means none, so the
 * meaning of a command depends on those before it. Creates and deletes need the area lock taken
 * first with "PL+".
 */
#include "controller-sim/pattern_memory.h"
#include "controller-sim/reply_fields.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vy::sim {

namespace {

// Pads on the left and never cuts: "42" at width 3 gives " 42", while a longer text comes back
// whole and widens the reply.
std::string right(std::string_view text, size_t width)
{
    std::string s(text);
    if (s.size() < width)
        s.insert(0, width - s.size(), ' ');
    return s;
}

// An all-blank field gives an empty string, and inner blanks are kept.
std::string trimmed(std::string_view s)
{
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string_view::npos)
        return "";
    return std::string(s.substr(a, s.find_last_not_of(' ') - a + 1));
}

std::string number_text(double v, int width, int decimals)
{
    char out[32];
    std::snprintf(out, sizeof out, "%*.*f", width, decimals, v);
    return out;
}

}  // namespace

// The handler captures this, so the memory must outlive any message the simulator still passes to
// it.
void PatternMemory::attach(ControllerSim& sim)
{
    auto handler = [this](std::string_view, std::string_view message) { return on_command(message); };
    for (const char* prefix : {"P", "p", "PL"})
        sim.on(prefix, handler);
}

std::string PatternMemory::on_command(std::string_view message)
{
    // Held for the whole command; the private helpers below rely on it and take no lock
    // themselves.
    std::lock_guard lock(mutex_);
    // Logged before the knobs are asked, so a command that a fault swallows still shows in
    // commands().
    commands_.emplace_back(message);
    if (std::optional<std::string> knob = intercept(message))
        return *knob;
    std::string reply;
    if (message.starts_with("PL")) {
        const std::string_view sign = message.substr(2);
        if (sign == "+")
            locked_ = true;
        // The lock is taken before the result is known and given back if result() turns the '0'
        // into another code. "PL-" unlocks whatever the result, and a bare "PL" only reports the
        // pattern count.
        const char r = result('0');
        if (sign == "+" && r != '0')
            locked_ = false;
        if (sign == "-")
            locked_ = false;
        reply = " " + digits(static_cast<long>(patterns_.size()), 5) + r;
    } else if (message.starts_with("PO")) {
        reply = on_operation(message.substr(2));
    } else {
        reply = on_pattern(message[0] == 'p', message.substr(1));
    }
    return deliver(std::move(reply));
}

// Both sides are trimmed, so a padded " 42" finds "42". A miss is not neutral: it moves the
// current position to the last pattern, and later relative commands start from there.
char PatternMemory::search(size_t from, std::string_view number)
{
    if (patterns_.empty())
        return '2';
    for (size_t i = from; i < patterns_.size(); ++i)
        if (trimmed(patterns_[i].number) == trimmed(number)) {
            current_ = i + 1;
            current_op_ = 0;
            return '0';
        }
    current_ = patterns_.size();  // stopped at the bottom of the memory
    return '8';
}

// Each branch settles its own code and moves the position; the reply is built last, so it
// describes the pattern that is current after the command.
std::string PatternMemory::on_pattern(bool fixed, std::string_view sub)
{
    char own = '0';
    if (sub.empty()) {
        own = patterns_.empty() ? '2' : '0';
    } else if (sub == "+" || sub == "-") {
        // A step past either end answers '8' and leaves the position alone. From position 0, "+"
        // goes to the first pattern.
        if (patterns_.empty())
            own = '2';
        else if (sub == "+" ? current_ < patterns_.size() : current_ > 1)
            current_ += sub == "+" ? 1 : -1, current_op_ = 0;
        else
            own = '8';
    } else if (sub.starts_with("ST")) {
        own = search(0, sub.substr(2));
    } else if (sub.starts_with("SD")) {
        // The search includes the current pattern: at position 3 it starts at index 2, which is
        // that same pattern. With nothing current it starts at the top.
        own = search(current_ ? current_ - 1 : 0, sub.substr(2));
    } else if (sub.starts_with("SA")) {
        own = '8';
        for (size_t i = 0; i < patterns_.size(); ++i)
            if (patterns_[i].address == std::atoi(std::string(sub.substr(2)).c_str()))
                current_ = i + 1, current_op_ = 0, own = '0';
    } else if (sub.starts_with("C+") && sub.size() == 6) {
        // Six characters are "C+", a three-wide number and a status: "C+ 42P" makes pattern "42"
        // with status 'P'.
        const std::string number = trimmed(sub.substr(2, 3));
        const bool exists = std::any_of(patterns_.begin(), patterns_.end(),
                                        [&](const Pattern& p) { return trimmed(p.number) == number; });
        if (!locked_) {
            own = '1';
        } else if (exists) {
            own = '6';
        } else {
            // Inserts behind the current pattern: at position 1 the new one lands at index 1 and
            // becomes position 2. At position 0 it goes to the front.
            patterns_.insert(patterns_.begin() + static_cast<long>(current_), Pattern{number, sub[5], {}, next_address_++});
            ++current_;
            current_op_ = 0;
            lose_this();
        }
    } else if (sub == "D") {
        if (!locked_) {
            own = '1';
        } else if (!current_) {
            own = '2';
        } else {
            patterns_.erase(patterns_.begin() + static_cast<long>(current_ - 1));
            // The pattern that followed moves into the freed position and becomes current.
            // Deleting the last of three steps back to 2, and deleting the only one leaves 0.
            current_ = std::min(current_, patterns_.size());
            current_op_ = 0;
            lose_this();
        }
    } else {
        own = '8';
    }
    return pattern_reply(fixed, result(own));
}

std::string PatternMemory::on_operation(std::string_view sub)
{
    // This pointer reaches into patterns_, so nothing here may add or remove patterns while it is
    // in use.
    Pattern* p = current_ ? &patterns_[current_ - 1] : nullptr;
    char own = '0';
    if (!p) {
        own = '2';
    } else if (sub == "L" || sub == "LE") {
        if (!current_op_)
            own = '3';
        // With no current operation the read still has its full layout, filled with zeros, and
        // carries code '3'.
        const Operation none;
        const Operation& op = current_op_ ? p->operations[current_op_ - 1] : none;
        // Tool in three characters, reference in one, offset in eight: tool 5, reference 1, offset
        // 1.5 gives "  51   1.500". The modulo keeps the reference to one digit.
        std::string reply = right(std::to_string(op.tool), 3) + std::to_string(op.xref % 10) + number_text(op.xoff, 8, 3);
        if (sub == "LE")
            reply += std::to_string(op.yref % 10) + number_text(op.yoff, 8, 3);
        return reply + result(own);
    } else if (sub.empty()) {
        own = p->operations.empty() ? '3' : '0';
    } else if (sub == "+" || sub == "-") {
        if (p->operations.empty())
            own = '3';
        else if (sub == "+" ? current_op_ < p->operations.size() : current_op_ > 1)
            current_op_ += sub == "+" ? 1 : -1;
        else
            own = '8';
    } else if (sub == "X") {
        // The code must be chosen before the clear, since afterwards the list is empty and would
        // give '3' each time.
        own = !locked_ ? '1' : p->operations.empty() ? '3' : '0';
        if (locked_) {
            p->operations.clear();
            current_op_ = 0;
            lose_this();
        }
    } else if (sub.starts_with("C+") && (sub.size() == 14 || sub.size() == 23)) {
        if (!locked_) {
            own = '1';
        } else {
            // Three characters of tool, one of reference and eight of offset make 12; the longer
            // form adds one and eight for the y side, making 21. "C+  51   1.500" gives tool 5,
            // xref 1, xoff 1.5.
            const std::string f(sub.substr(2));
            Operation op{std::atoi(f.substr(0, 3).c_str()), std::atoi(f.substr(3, 1).c_str()), 0,
                         std::atof(f.substr(4, 8).c_str()), 0, "PO" + std::string(sub)};
            if (f.size() == 21)
                op.yref = std::atoi(f.substr(12, 1).c_str()), op.yoff = std::atof(f.substr(13, 8).c_str());
            // Goes behind the current operation and becomes current itself, so a run of creates
            // keeps the order in which it was sent.
            p->operations.insert(p->operations.begin() + static_cast<long>(current_op_), op);
            ++current_op_;
            lose_this();
        }
    } else {
        own = '8';
    }
    return operation_reply(result(own));
}

// With no current pattern the number is "0", the status a blank, and the address and counts 0, so
// the layout still holds.
std::string PatternMemory::pattern_reply(bool fixed, char code) const
{
    const Pattern* p = current_ ? &patterns_[current_ - 1] : nullptr;
    const std::string tail = std::string(1, p ? p->status : ' ') + ' ' +
                             digits(p ? static_cast<long>(p->operations.size()) : 0, 5) +
                             digits(static_cast<long>(current_), 5) + code;
    const std::string number = p ? p->number : "0";
    // Rounded to hundredths because 1.11 has no exact double value. At this level the name has no
    // set width, and the "$" marks its end.
    if (!fixed && std::lround(level_ * 100) == 111)
        return number + "$" + tail;
    const std::string body = right(number, 3) + tail;
    if (!fixed)
        return body;
    return digits(p ? p->address : 0, level_ >= 3.0 ? 5 : 4) + body;
}

std::string PatternMemory::operation_reply(char code) const
{
    return digits(static_cast<long>(current_op_), 5) + code;
}

// Returns a copy made under the lock, so a test can look at it while commands keep arriving.
std::vector<PatternMemory::Pattern> PatternMemory::patterns() const
{
    std::lock_guard lock(mutex_);
    return patterns_;
}

// Only the patterns and positions go; the area lock, the command log and the address counter stay
// as they were.
void PatternMemory::lose_all()
{
    std::lock_guard lock(mutex_);
    patterns_.clear();
    current_ = current_op_ = 0;
}

// An address of 0 asks for the next free number from the counter; any other is kept as given. The
// current position moves only if there was none.
void PatternMemory::add(Pattern pattern)
{
    std::lock_guard lock(mutex_);
    if (!pattern.address)
        pattern.address = next_address_++;
    patterns_.push_back(std::move(pattern));
    if (!current_)
        current_ = 1;  // a controller stands on its first pattern
}

bool PatternMemory::locked() const
{
    std::lock_guard lock(mutex_);
    return locked_;
}

std::vector<std::string> PatternMemory::commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

}  // namespace vy::sim
