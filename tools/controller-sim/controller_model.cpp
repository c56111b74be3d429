#include "controller-sim/controller_model.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <algorithm>
#include <stdexcept>

namespace vy::sim {
namespace {

std::string pad_left(std::string s, size_t width, char with = ' ')
{
    if (s.size() < width)
        s.insert(0, width - s.size(), with);
    return s.substr(0, width);
}

std::string pad_right(std::string s, size_t width)
{
    s.resize(width, ' ');
    return s;
}

std::string number_text(double n)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", n);
    return text;
}

// The controller's "mm/dd/yyhh:mm:ss".
std::string clock_text(long drift)
{
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) + drift;
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%m/%d/%y%H:%M:%S", &local);
    return text;
}

bool flag(std::string_view v) { return v == "1" || v == "true" || v == "yes"; }

}  // namespace

Controller controller_from(std::string_view settings)
{
    Controller c;
    int stored = -1;
    while (!settings.empty()) {
        size_t comma = settings.find(',');
        std::string_view item = settings.substr(0, comma);
        settings.remove_prefix(comma == std::string_view::npos ? settings.size() : comma + 1);
        size_t eq = item.find('=');
        std::string key(item.substr(0, eq));
        std::string value(eq == std::string_view::npos ? "1" : item.substr(eq + 1));
        if (key == "unit")
            c.unit = pad_left(value, 2, '0');
        else if (key == "level")
            c.level = std::stod(value);
        else if (key == "model")
            c.model = value;
        else if (key == "version")
            c.version = value;
        else if (key == "drift")
            c.drift_seconds = std::stol(value);
        else if (key == "records")
            c.records = std::stoi(value);
        else if (key == "store")
            stored = std::stoi(value);
        else if (key == "order")
            c.order = value;
        else if (key == "pcode")
            c.pcode = value;
        else if (key == "backup")
            c.backup = static_cast<unsigned>(std::stoul(value, nullptr, 16));
        else if (key == "split")
            c.split_status = flag(value);
        else if (key == "lose-part1")
            c.lose_part1 = flag(value);
        else if (key == "old-version")
            c.old_version_form = flag(value);
        else if (key == "silent")
            c.silent = flag(value);
        else if (key == "echo-own")
            c.echo_own_command = flag(value);
        else if (key == "wrong-dollars")
            c.wrong_dollars = flag(value);
        else if (key == "bad-date")
            c.bad_date = flag(value);
        else if (key == "lower-backup")
            c.lower_backup = flag(value);
        else if (key == "feed")
            c.feed = value;
        else if (key == "hvac")
            c.hvac = flag(value);
        else
            throw std::invalid_argument("unknown controller key " + key);
    }
    if (stored >= 0) {
        c.store = std::make_shared<RecordStore>(c.level);
        // Records of today, ending before now and within the day.
        std::time_t t = std::time(nullptr);
        std::tm local{};
        localtime_r(&t, &local);
        char date[16];
        std::strftime(date, sizeof date, "%m/%d/%y", &local);
        const int now = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
        c.store->add_production(stored, std::min(std::max(0, now - stored - 60), 86399 - stored), date);
    }
    return c;
}

void Controllers::add(Controller c)
{
    std::lock_guard lock(mutex_);
    units_[c.unit] = std::move(c);
}

bool Controllers::change(const std::string& unit, const std::function<void(Controller&)>& change)
{
    std::lock_guard lock(mutex_);
    auto it = units_.find(unit);
    if (it == units_.end())
        return false;
    change(it->second);
    return true;
}

Controller Controllers::get(const std::string& unit) const
{
    std::lock_guard lock(mutex_);
    return units_.at(unit);
}

std::vector<Controller> Controllers::all() const
{
    std::lock_guard lock(mutex_);
    std::vector<Controller> out;
    for (const auto& [unit, c] : units_)
        out.push_back(c);
    return out;
}

int Controllers::clock_sets(const std::string& unit) const
{
    std::lock_guard lock(mutex_);
    auto it = clock_sets_.find(unit);
    return it == clock_sets_.end() ? 0 : it->second;
}

void Controllers::attach(ControllerSim& sim)
{
    sim.on("", [this](std::string_view unit, std::string_view message) { return answer(unit, message); });
    sim.set_quiet([this](std::string_view unit) {
        std::lock_guard lock(mutex_);
        const auto it = units_.find(std::string(unit));
        return it != units_.end() && it->second.silent;
    });
}

std::string Controllers::answer(std::string_view unit_id, std::string_view message)
{
    std::lock_guard lock(mutex_);
    auto it = units_.find(std::string(unit_id));
    if (it == units_.end() || it->second.silent || message.empty())
        return {};
    Controller& c = it->second;
    if (c.echo_own_command)
        return std::string(message.substr(0, 1));
    if (message[0] == '?' || message[0] == 'S')
        take_feed(c);
    if (c.store && std::string_view("01DdA").find(message[0]) != std::string_view::npos)
        return c.store->answer(message);
    switch (message[0]) {
    case '?':
    case 'S':
        return status(c, message);
    case '7':
        c.drift_seconds = 0;
        ++clock_sets_[c.unit];
        return "0";
    case 'M':
        return "OK00000";
    case 'v':
        return version(c, message);
    case '~': {
        std::string_view n = message.substr(1);
        return std::string(n) + "$";
    }
    case '8':
        if (c.screen_flag == "T")
            screen_command(c, message);
        return c.screen_flag + c.memory_prc;
    case 'R':
        if (message.substr(0, 2) == "RC") {
            kerf_[c.unit].emplace_back(message.substr(3));
            return "0" + pad_left(std::to_string(kerf_[c.unit].size()), 5, '0') + "0";
        }
        if (message.substr(0, 2) == "RL")
            return (kerf_[c.unit].empty() ? std::string("$$0$0$") : kerf_[c.unit].back()) + "0";
        return "8";
    default:
        return {};
    }
}

void Controllers::screen_command(Controller& c, std::string_view message)
{
    const std::string_view body = message.substr(1);
    if (body == "C") {
        c.screen.clear();
    } else if (body.size() == 1 && std::string_view("EMW").find(body[0]) != std::string_view::npos) {
        std::vector<std::string> lines;
        for (const auto& [n, line] : c.screen)
            lines.push_back(line);
        if (on_screen)
            on_screen(c.unit, body[0], lines);
    } else if (body.size() > 3 && body[0] == 'A') {
        const std::string line(body.substr(3));
        c.screen[std::atoi(std::string(body.substr(1, 2)).c_str())] = line.substr(0, line.rfind('$'));
    } else if (!body.empty() && body[0] >= '1' && body[0] <= '9') {
        c.screen[body[0] - '0'] = std::string(body.substr(1));
    }
}

void Controllers::take_feed(Controller& c)
{
    if (c.feed.empty())
        return;
    std::ifstream in(c.feed);
    if (!in)
        return;
    if (!c.store)
        c.store = std::make_shared<RecordStore>(c.level);
    bool lost = false;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) {
            c.store->add(line);
            lost = lost || line[0] == '6';
        }
    if (lost && on_memory_loss)
        on_memory_loss(c.unit);
    in.close();
    std::remove(c.feed.c_str());
}

std::string Controllers::status(Controller& c, std::string_view message) const
{
    std::string when = c.bad_date ? "13/45/2625:61:00" : clock_text(c.drift_seconds);
    const int held = c.store ? static_cast<int>(c.store->size()) : c.records;
    std::string records = held < 0 ? "**" : std::to_string(held);
    if (c.level < 2.0) {
        std::string r = when + c.run_status + pad_right(c.order, 12) + pad_right(c.bundle, 3) + "    " +
                        pad_right(c.material, 12) + pad_left(c.order_prc, 3) + pad_left(c.memory_prc, 3) +
                        pad_left(records, 4) + pad_left(number_text(c.length), 8) + " ";
        if (c.level > 1.10 && c.level < 1.12)  // customer firmware: two '$'
            r = when + c.run_status + c.order + "$" + pad_right(c.bundle, 3) + "0001    22" + "RED$" + "042.00" +
                pad_left(c.order_prc, 3) + pad_left(c.memory_prc, 3) + pad_left(records, 4) +
                pad_left(number_text(c.length), 8);
        return r;  // 67 data characters + the unit id: 69
    }
    bool wide = c.level >= 3.29 - 1e-9;
    char backup[8];
    const unsigned bits = c.backup & ~(c.unsaved ? c.unsaved() : 0u);
    std::snprintf(backup, sizeof backup, c.lower_backup ? "%0*x" : "%0*X", wide ? 4 : 2,
                  bits & (wide ? 0xFFFFu : 0xFFu));
    const std::string piece = c.hvac ? c.duct_type + number_text(c.height) + "$" + number_text(c.width) + "$" +
                                           number_text(c.quantity)
                                     : number_text(c.length) + "$" + c.option + number_text(c.quantity);
    std::string data = when + records + "$" + c.run_status + "0001" + (c.level >= 3.0 - 1e-9 ? "0" : "") + c.order +
                       "$" + c.material + (c.wrong_dollars ? "$" : "") + "$" + c.pcode + "$" + c.bundle + "$" +
                       piece + "$" + c.order_prc + "$" + c.memory_prc + "$" + backup + (wide ? "$" : "");
    if (!wide)
        return data;
    // Parts: "?0" ends with "1" when whole; otherwise it carries the head and "?1" / "?2" the rest.
    size_t cut = data.size() / 2;
    while (data[cut - 1] == '1')
        ++cut;
    if (message == "?0")
        return c.split_status ? data.substr(0, cut) : data + "1";
    if (message == "?1")
        return c.lose_part1 ? std::string("0") : data.substr(cut) + "2";
    if (message == "?2")
        return data.substr(cut) + "2";
    return {};
}

std::string Controllers::version(const Controller& c, std::string_view message) const
{
    if (c.old_version_form || c.level < 2.0)
        return pad_right(c.model, 7) + pad_right(c.version, 5);
    (void)message;
    char level[16];
    std::snprintf(level, sizeof level, "%.2f", c.level);
    return c.model + "$" + c.version + "$" + level + "$";
}

}  // namespace vy::sim
