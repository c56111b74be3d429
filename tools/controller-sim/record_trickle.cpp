#include "controller-sim/record_trickle.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace vy::sim {

namespace {

std::vector<std::string> dollar_fields(std::string_view text)
{
    std::vector<std::string> out;
    for (size_t at; (at = text.find('$')) != std::string_view::npos; text.remove_prefix(at + 1))
        out.emplace_back(text.substr(0, at));
    out.emplace_back(text);
    return out;
}

std::string trimmed(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return std::string(s);
}

std::string padded(std::string s, size_t n)
{
    s.resize(n, ' ');
    return s;
}

std::string zeros(double v, int width, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%0*.*f", width, decimals, v);
    return text;
}

}  // namespace

std::optional<FramePiece> piece_of_frame(std::string_view frame, double level)
{
    if (frame.starts_with("M:") || frame.starts_with("D:") || (level > 1.10 && level < 1.12))
        return std::nullopt;
    FramePiece p;
    if (level >= 3.24 - 1e-9) {
        // bundle$qty$length$pattern$option...
        const auto f = dollar_fields(frame);
        if (f.size() < 5 || f[4].empty())
            return std::nullopt;
        p.bundle = trimmed(f[0]);
        p.qty = std::atoi(f[1].c_str());
        p.length = std::strtod(f[2].c_str(), nullptr);
        p.pattern = trimmed(f[3]);
        p.option = f[4].substr(0, 1);
    } else {
        // Columns: bundle 3, quantity 4, length 8, pattern 3, option 1.
        if (frame.size() < 19)
            return std::nullopt;
        p.bundle = trimmed(frame.substr(0, 3));
        p.qty = std::atoi(std::string(frame.substr(3, 4)).c_str());
        p.length = std::strtod(std::string(frame.substr(7, 8)).c_str(), nullptr);
        p.pattern = trimmed(frame.substr(15, 3));
        p.option = std::string(frame.substr(18, 1));
    }
    if (p.qty <= 0 || p.length <= 0)
        return std::nullopt;
    return p;
}

std::string production_record(const OrderMemory::Order& order, const FramePiece& piece, double level,
                              const std::string& date, const std::string& time, int address)
{
    const std::string head = "1" + padded(date, 8) + padded(time, 8);
    if (level < 2.0)
        return head + padded(order.name, 12) + padded(order.material, 12) + zeros(std::atof(piece.bundle.c_str()), 3, 0) +
               "0001" + zeros(piece.length, 8, 3) + padded("", 12) + zeros(piece.length, 7, 1) + "M000" +
               zeros(std::atof(piece.pattern.c_str()), 3, 0) + piece.option;
    // From 3.29 the length goes as the item frame carries it, in scientific notation.
    char length[32];
    std::snprintf(length, sizeof length, level >= 3.29 - 1e-9 ? "%.7E" : "%.3f", piece.length);
    return head + zeros(address, level >= 3.0 - 1e-9 ? 5 : 4, 0) + order.name + "$" + order.material + "$" + order.pcode + "$" + piece.bundle + "$1$" + length +
           "$" + piece.pattern + "$" + piece.option + "$" + zeros(piece.length, 1, 3) + "$0$M$$";
}

std::string coil_unload_record(const std::string& coil, const OrderMemory::Order& order, const std::string& date,
                               const std::string& time)
{
    return "2" + padded(date, 8) + padded(time, 8) + coil + "$" + order.name + "$" + order.material + "$" + order.pcode +
           "$0$0$R";
}

RecordTrickle::RecordTrickle(Controllers& plant, std::string unit, const OrderMemory& memory, int every,
                             std::string unload)
    : plant_(plant), unit_(std::move(unit)), memory_(memory), every_(every), unload_(std::move(unload))
{
}

bool RecordTrickle::step(std::time_t now)
{
    if (now - last_ < every_)
        return false;
    const Controller c = plant_.get(unit_);
    if (!c.store || c.silent)
        return false;
    std::tm local{};
    localtime_r(&now, &local);
    char date[16], time[16];
    std::strftime(date, sizeof date, "%m/%d/%y", &local);
    std::strftime(time, sizeof time, "%H:%M:%S", &local);
    for (const OrderMemory::Order& order : memory_.orders()) {
        std::vector<int>& made = made_[order.name];
        made.resize(order.items.size(), 0);
        for (size_t i = 0; i < order.items.size(); ++i) {
            const auto piece = piece_of_frame(order.items[i].frame, c.level);
            if (!piece || made[i] >= piece->qty)
                continue;
            // The item's memory address, as the item commands answer it.
            c.store->add(production_record(order, *piece, c.level, date, time, 5001 + static_cast<int>(i)));
            ++made[i];
            last_ = now;
            plant_.change(unit_, [&](Controller& running) { running.order = order.name; });
            return true;
        }
        // The order is made: its coil comes off once.
        const bool any = std::any_of(made.begin(), made.end(), [](int n) { return n > 0; });
        if (!unload_.empty() && any && unloaded_.insert(order.name).second) {
            c.store->add(coil_unload_record(unload_, order, date, time));
            last_ = now;
            return true;
        }
    }
    return false;
}

}  // namespace vy::sim
