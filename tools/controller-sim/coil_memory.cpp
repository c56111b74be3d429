#include "controller-sim/coil_memory.h"

namespace vy::sim {

void CoilMemory::attach(ControllerSim& sim)
{
    auto handler = [this](std::string_view unit, std::string_view message) { return answer(unit, message); };
    for (const char* prefix : {"CL", "CV", "CI"})
        sim.on(prefix, handler);
}

void CoilMemory::load(const std::string& unit, std::string coil, std::string material)
{
    std::lock_guard lock(mutex_);
    Area& a = areas_[unit];
    a.coil = std::move(coil);
    a.material = std::move(material);
}

void CoilMemory::refuse_locks(const std::string& unit, int n)
{
    std::lock_guard lock(mutex_);
    areas_[unit].refusals = n;
}

std::vector<std::string> CoilMemory::commands(const std::string& unit) const
{
    std::lock_guard lock(mutex_);
    auto it = areas_.find(unit);
    return it == areas_.end() ? std::vector<std::string>{} : it->second.commands;
}

std::vector<std::string> CoilMemory::units() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [unit, area] : areas_)
        if (!area.commands.empty())
            out.push_back(unit);
    return out;
}

bool CoilMemory::locked(const std::string& unit) const
{
    std::lock_guard lock(mutex_);
    auto it = areas_.find(unit);
    return it != areas_.end() && it->second.locked;
}

std::string CoilMemory::answer(std::string_view unit, std::string_view message)
{
    std::lock_guard lock(mutex_);
    Area& a = areas_[std::string(unit)];
    a.commands.emplace_back(message);
    if (message == "CL+" || message == "CL-") {
        char result = '0';
        if (message == "CL+" && a.refusals > 0) {
            --a.refusals;
            result = '1';
        } else {
            a.locked = message == "CL+";
        }
        return std::string(" 00000") + result;
    }
    if (message == "CL")
        return a.coil + "$" + a.material + "$";
    if (message.starts_with("CV") || message.starts_with("CI"))
        return std::string("W00001") + (a.locked ? '0' : '1');
    return {};
}

}  // namespace vy::sim
