#include "controller-sim/machine_memory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vy::sim {

namespace {

std::string digits(long n, int width)
{
    char out[24];
    std::snprintf(out, sizeof out, "%0*ld", width, n);
    return out;
}

std::string printed(const char* format, auto... values)
{
    char out[128];
    std::snprintf(out, sizeof out, format, values...);
    return out;
}

std::vector<std::string> dollar_fields(std::string_view text)
{
    std::vector<std::string> out;
    for (size_t at; (at = text.find('$')) != std::string_view::npos; text.remove_prefix(at + 1))
        out.emplace_back(text.substr(0, at));
    return out;
}

int band(double level)
{
    const long code = std::lround(level * 100);
    return code >= 327 ? 3 : code >= 315 ? 2 : code >= 301 ? 1 : 0;
}

bool numeric(const std::string& s, double& v)
{
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return !s.empty() && end && *end == 0;
}

}  // namespace

void MachineMemory::attach(ControllerSim& sim)
{
    auto handler = [this](std::string_view, std::string_view message) { return on_command(message); };
    for (const char* prefix : {"M", "T", "F"})
        sim.on(prefix, handler);
}

void MachineMemory::attach_subdevice(ControllerSim& sim, int number)
{
    const std::string prefix = std::to_string(number);
    sim.on(prefix, [this, prefix](std::string_view, std::string_view message) {
        std::lock_guard lock(mutex_);
        commands_.emplace_back(message);
        if (std::optional<std::string> knob = intercept(message))
            return *knob;
        return "OK" + std::string(message.substr(prefix.size()));
    });
}

std::string MachineMemory::on_command(std::string_view message)
{
    std::lock_guard lock(mutex_);
    commands_.emplace_back(message);
    if (alive_ == 0)
        return "";
    if (alive_ > 0 && --alive_ == 0 && on_death_)
        on_death_();
    if (std::optional<std::string> knob = intercept(message))
        return *knob;
    if (message == "F") {
        ++shift_clears_;
        return "0";
    }
    changed_now_ = false;
    std::string reply = deliver(message[0] == 'M' ? on_setup(message.substr(1)) : on_tool(message.substr(1)));
    if (changed_now_ && lose_every_ > 0 && ++changes_ % lose_every_ == 0)
        return "";
    return reply;
}

void MachineMemory::changed()
{
    lose_this();
    changed_now_ = true;
}

void MachineMemory::lose_every(int n)
{
    std::lock_guard lock(mutex_);
    lose_every_ = n;
}

std::string MachineMemory::index_reply(bool changed, size_t index, char code) const
{
    return std::string(1, changed ? 'S' : ' ') + digits(static_cast<long>(index), 5) + code;
}

char MachineMemory::step(std::string_view sign, size_t count, size_t& current)
{
    if (count == 0)
        return '2';
    if (sign == "+" ? current < count : current > 1) {
        current += sign == "+" ? 1 : -1;
        return '0';
    }
    return '8';
}

std::string MachineMemory::on_setup(std::string_view sub)
{
    if (sub == "L+" || sub == "L-") {
        const char r = result('0');
        setups_locked_ = sub == "L+" && r == '0';
        if (sub == "L-")
            setups_changed_ = false;
        return " " + digits(static_cast<long>(setups_.size()), 5) + r;
    }
    if (sub == "L") {
        if (!setup_at_)
            return "$$" + std::string(1, result('2'));
        const Setup& s = setups_[setup_at_ - 1];
        return s.name + "$" + s.value + "$" + result('0');
    }
    if (sub.starts_with("C")) {
        const char r = result(set_value(sub.substr(1)));
        return index_reply(setups_changed_, setup_at_, r);
    }
    char own = setups_.empty() ? '2' : '0';
    if (sub == "+" || sub == "-")
        own = step(sub, setups_.size(), setup_at_);
    return index_reply(setups_changed_, setup_at_, result(own));
}

char MachineMemory::set_value(std::string_view body)
{
    const std::vector<std::string> f = dollar_fields(body);
    if (f.size() != 2)
        return '9';
    if (!setups_locked_)
        return '1';
    if (refuse_)
        return refuse_;
    for (Setup& s : setups_) {
        if (s.name != f[0])
            continue;
        double v = 0;
        if ((s.low != 0 || s.high != 0) && numeric(f[1], v)) {
            if (v < s.low)
                return '2';
            if (v > s.high)
                return '3';
        }
        s.value = f[1];
        changed();
        return '0';
    }
    return '4';
}

std::string MachineMemory::on_tool(std::string_view sub)
{
    if (sub == "L+" || sub == "L-") {
        const char r = result('0');
        tools_locked_ = sub == "L+" && r == '0';
        if (sub == "L-")
            tools_changed_ = false;
        return " " + digits(static_cast<long>(tools_.size()), 5) + r;
    }
    if (sub == "L" || sub == "LE" || sub == "LE1" || sub == "l")
        return read_tool(sub);
    if (sub.starts_with("C+") || sub.starts_with("c+"))
        return index_reply(tools_changed_, tool_at_, result(create_tool(sub)));
    char own = tools_.empty() ? '2' : '0';
    if (sub == "X") {
        own = !tools_locked_ ? '1' : tools_.empty() ? '2' : '0';
        if (tools_locked_) {
            tools_.clear();
            tool_at_ = 0;
            changed();
        }
    } else if (sub == "+" || sub == "-") {
        own = step(sub, tools_.size(), tool_at_);
    }
    return index_reply(tools_changed_, tool_at_, result(own));
}

char MachineMemory::create_tool(std::string_view sub)
{
    if (!tools_locked_)
        return '1';
    Tool t;
    t.frame = "T" + std::string(sub);
    const std::string body(sub.substr(2));
    if (sub[0] == 'c') {
        const std::vector<std::string> f = dollar_fields(body);
        if (f.size() != 8)
            return '9';
        t = {std::atoi(f[0].c_str()), std::atoi(f[1].c_str()), std::atoi(f[2].c_str()), std::atoi(f[4].c_str()),
             std::atof(f[3].c_str()), std::atof(f[5].c_str()), std::atof(f[7].c_str()), f[6], t.frame};
    } else {
        const size_t fixed = band(level_) >= 1 ? 29 : 17;
        const size_t dollar = body.find('$');
        if (body.size() < fixed || dollar == std::string::npos || dollar < fixed)
            return '9';
        t.tool = std::atoi(body.substr(0, 3).c_str());
        t.press = std::atoi(body.substr(3, 3).c_str());
        t.gag = std::atoi(body.substr(6, 3).c_str());
        t.offset = std::atof(body.substr(9, 8).c_str());
        if (fixed == 29) {
            t.axis = std::atoi(body.substr(17, 3).c_str());
            t.yoff = std::atof(body.substr(20, 9).c_str());
        }
        t.name = body.substr(fixed, dollar - fixed);
        if (band(level_) == 2) {
            const size_t end = body.find('$', dollar + 1);
            if (end == std::string::npos)
                return '9';
            t.kerf = std::atof(body.substr(dollar + 1, end - dollar - 1).c_str());
        }
    }
    t.name = t.name.substr(0, 8);
    tools_.insert(tools_.begin() + static_cast<long>(tool_at_), t);
    ++tool_at_;
    changed();
    return '0';
}

std::string MachineMemory::read_tool(std::string_view sub)
{
    const Tool none;
    const Tool& t = tool_at_ ? tools_[tool_at_ - 1] : none;
    const char code = result(tool_at_ ? '0' : '2');
    if (sub == "l")
        return printed("%d$%d$%d$%.3f$%d$%.3f$%.3f$", t.tool, t.press, t.gag, t.offset, t.axis, t.yoff, t.kerf) +
               t.name + "$" + code;
    std::string reply = printed("%3d%3d%3d%8.3f", t.tool, t.press, t.gag, t.offset);
    if (sub != "L")
        reply += printed("%3d%9.3f", t.axis, t.yoff);
    reply += t.name + "$";
    if (sub == "LE1")
        reply += printed("%.3f", t.kerf) + "$";
    return reply + code;
}

void MachineMemory::add_setup(Setup setup)
{
    std::lock_guard lock(mutex_);
    setups_.push_back(std::move(setup));
    if (!setup_at_)
        setup_at_ = 1;
}

void MachineMemory::add_tool(Tool tool)
{
    std::lock_guard lock(mutex_);
    tools_.push_back(std::move(tool));
    if (!tool_at_)
        tool_at_ = 1;
}

std::vector<MachineMemory::Setup> MachineMemory::setups() const
{
    std::lock_guard lock(mutex_);
    return setups_;
}

std::vector<MachineMemory::Tool> MachineMemory::tools() const
{
    std::lock_guard lock(mutex_);
    return tools_;
}

void MachineMemory::set_changed(bool setups, bool tools)
{
    std::lock_guard lock(mutex_);
    setups_changed_ = setups;
    tools_changed_ = tools;
}

void MachineMemory::die_after(int commands, std::function<void()> then)
{
    std::lock_guard lock(mutex_);
    alive_ = commands;
    on_death_ = std::move(then);
}

void MachineMemory::refuse_sets(char code)
{
    std::lock_guard lock(mutex_);
    refuse_ = code;
}

int MachineMemory::shift_clears() const
{
    std::lock_guard lock(mutex_);
    return shift_clears_;
}

bool MachineMemory::setups_locked() const
{
    std::lock_guard lock(mutex_);
    return setups_locked_;
}

bool MachineMemory::tools_locked() const
{
    std::lock_guard lock(mutex_);
    return tools_locked_;
}

std::vector<std::string> MachineMemory::commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

std::optional<MachineMemory::PlantKeys> MachineMemory::take_plant_keys(std::string& settings)
{
    std::optional<PlantKeys> keys;
    const std::pair<const char*, int PlantKeys::*> known[] = {
        {"setups=", &PlantKeys::setups}, {"tools=", &PlantKeys::tools}, {"killed=", &PlantKeys::killed}};
    for (const auto& [key, member] : known) {
        const size_t at = settings.find(key);
        if (at == std::string::npos || (at > 0 && settings[at - 1] != ','))
            continue;
        size_t end = settings.find(',', at);
        if (end == std::string::npos)
            end = settings.size();
        if (!keys)
            keys.emplace();
        (*keys).*member = std::atoi(settings.substr(at + std::string(key).size(), end - at).c_str());
        const size_t from = at > 0 ? at - 1 : at;  // with the comma before it, or after it
        settings.erase(from, std::min(settings.size(), end + (at > 0 ? 0 : 1)) - from);
    }
    return keys;
}

void MachineMemory::fill(int setups, int tools, const std::string& model, const std::string& version)
{
    add_setup({"MODEL", model});
    add_setup({"VERSION", version});
    add_setup({"SWITCH", "2"});
    for (int i = 1; i <= setups; ++i)
        add_setup({printed("PARAMETER %d", i), std::to_string(i * 10), 0, 100000});
    for (int i = 1; i <= tools; ++i)
        add_tool({i, 1 + (i - 1) % 4, 1 + (i - 1) % 6, 0, 12.5 * i, 0, 0, printed("PUNCH%d", i), ""});
    set_changed(true, true);
}

}  // namespace vy::sim
