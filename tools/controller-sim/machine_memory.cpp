/*
 * Plays a controller's memory of setups, tools, materials, P codes, axes and kerfs. Each area has
 * a vector, a one-based cursor with 0 for no current entry, a lock and a changed flag that shows
 * as "S" in replies. on_command takes mutex_, applies the knobs and hands the message to the area
 * its first letter names; the on_ methods and their helpers rely on that lock and must not take it
 * again. The public methods lock for themselves, so they must not be called with mutex_ held.
 * Creates insert behind the cursor and move it to the new entry, so a download keeps its order.
 */
#include "controller-sim/machine_memory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vy::sim {

namespace {

// Pads with zeros and never cuts: digits(7, 5) is "00007", but 123456 takes six characters and
// shifts whatever follows it in a reply.
std::string digits(long n, int width)
{
    char out[24];
    std::snprintf(out, sizeof out, "%0*ld", width, n);
    return out;
}

// The values go straight to snprintf, so their types must match the format, and a std::string must
// not be passed. Text beyond 127 characters is cut.
std::string printed(const char* format, auto... values)
{
    char out[128];
    std::snprintf(out, sizeof out, format, values...);
    return out;
}

// Only fields closed by "$" count: "A$5$" gives two, while "A$5" gives one and loses the "5".
// Callers compare the size with a fixed count, so a frame without its last "$" is refused.
std::vector<std::string> dollar_fields(std::string_view text)
{
    std::vector<std::string> out;
    for (size_t at; (at = text.find('$')) != std::string_view::npos; text.remove_prefix(at + 1))
        out.emplace_back(text.substr(0, at));
    return out;
}

// Sorts a level into the frame layouts create_tool knows: 3.20 becomes 320 and gives 2. Rounding
// matters because a product such as 3.01 * 100 may land just under the whole number and would
// otherwise drop a band.
int band(double level)
{
    const long code = std::lround(level * 100);
    return code >= 327 ? 3 : code >= 315 ? 2 : code >= 301 ? 1 : 0;
}

// True only when strtod used up the whole text, so "12x" and "" fail. v is written in either case.
bool numeric(const std::string& s, double& v)
{
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return !s.empty() && end && *end == 0;
}

}  // namespace

void MachineMemory::attach(ControllerSim& sim)
{
    // The unit is ignored, so all units that reach this simulator share one memory.
    auto handler = [this](std::string_view, std::string_view message) { return on_command(message); };
    for (const char* prefix : {"M", "T", "F", "N", "n", "B", "b", "G", "R"})
        sim.on(prefix, handler);
}

// Answers "OK" and the rest of the message: for number 12, "12ABC" gets "OKABC". These commands
// enter the same log and obey the knobs, but they do not count towards die_after and are still
// answered after it has run out.
void MachineMemory::attach_subdevice(ControllerSim& sim, int number)
{
    const std::string prefix = std::to_string(number);
    // prefix is captured by value because the handler outlives this call.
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
    // A dead memory still logs what it receives. A negative alive_ means it never dies.
    if (alive_ == 0)
        return "";
    // The command that brings the count to 0 is still carried out and answered: after die_after(3,
    // f) the third command calls f and gets its reply, and the fourth gets none. f runs under
    // mutex_, so it must not call a method here that locks.
    if (alive_ > 0 && --alive_ == 0 && on_death_)
        on_death_();
    if (std::optional<std::string> knob = intercept(message))
        return *knob;
    // Answered directly, so neither a queued result code nor a lost reply touches it.
    if (message == "F") {
        ++shift_clears_;
        return "0";
    }
    changed_now_ = false;
    const char area = message[0];
    // The area's method runs before deliver, as the argument, so its call to changed has already
    // marked the reply when deliver decides whether to drop it.
    std::string reply = deliver(area == 'M'                  ? on_setup(message.substr(1))
                                : area == 'N' || area == 'n' ? on_material(message)
                                : area == 'B' || area == 'b' ? on_pcode(message)
                                : area == 'G'                ? on_axis(message.substr(1))
                                : area == 'R'                ? on_kerf(message.substr(1))
                                                             : on_tool(message.substr(1)));
    // Every n-th change keeps its effect but loses its reply: with 3, the third and sixth. Reads
    // and refused commands leave changed_now_ false and are not counted.
    if (changed_now_ && lose_every_ > 0 && ++changes_ % lose_every_ == 0)
        return "";
    return reply;
}

// Each method that alters data for a command calls this once the change is made; both ways of
// losing a reply depend on it. It does not raise an area's "S" flag, which set_changed, fill_areas
// and lose_all do.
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

// Seven characters for an index up to 99999: a changed area at entry 3 with code '0' gives
// "S000030".
std::string MachineMemory::index_reply(bool changed, size_t index, char code) const
{
    return std::string(1, changed ? 'S' : ' ') + digits(static_cast<long>(index), 5) + code;
}

// Answers '2' for an empty area and '8' at either end, where the cursor stays put: with 3 entries,
// "+" at 3 leaves it at 3. Going back stops at 1, so a step never produces the 0 that means no
// current entry.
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
        // Only a successful "L+" locks. "L-" unlocks whatever code is queued and clears the
        // changed flag, and the other areas follow the same pattern.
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
        // set_value has done its work before result picks the code, so a queued refusal can be
        // reported for a value that was stored.
        const char r = result(set_value(sub.substr(1)));
        return index_reply(setups_changed_, setup_at_, r);
    }
    // Any other text, the empty one included, is a status request: '2' without setups, else '0'.
    char own = setups_.empty() ? '2' : '0';
    if (sub == "+" || sub == "-")
        own = step(sub, setups_.size(), setup_at_);
    return index_reply(setups_changed_, setup_at_, result(own));
}

// Checks in a fixed order: '9' for a malformed body, '1' when unlocked, then the test's own
// refusal, which lasts until it is set back to 0, and '4' for an unknown name. The setup is found
// by name, and the cursor does not move.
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
        // Limits of 0 and 0 mean no limits, and text that is not a number skips the check. With
        // limits 0 to 100000, "-5" gives '2' and "100001" gives '3'.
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

// Reads either form of create, "c+" with eight "$" fields or "C+" with fixed columns whose layout
// depends on the level. Both end in the same insert behind the cursor.
char MachineMemory::create_tool(std::string_view sub)
{
    if (!tools_locked_)
        return '1';
    Tool t;
    // Keeps the command as it was received, with the area letter on_command took off, so a test
    // can compare the exact frame.
    t.frame = "T" + std::string(sub);
    const std::string body(sub.substr(2));
    if (sub[0] == 'c') {
        const std::vector<std::string> f = dollar_fields(body);
        if (f.size() != 8)
            return '9';
        // Values stand in the order of the struct's members, not of the frame: the axis in f[4]
        // comes before the offset in f[3].
        t = {std::atoi(f[0].c_str()), std::atoi(f[1].c_str()), std::atoi(f[2].c_str()), std::atoi(f[4].c_str()),
             std::atof(f[3].c_str()), std::atof(f[5].c_str()), std::atof(f[7].c_str()), f[6], t.frame};
    } else {
        // 17 is 3 + 3 + 3 + 8 columns for tool, press, gag and offset; from band 1 on, 3 for the
        // axis and 9 for yoff make 29. In band 0, "  1  2  3  12.500PUNCH1$" gives tool 1, press
        // 2, gag 3, offset 12.5 and the name "PUNCH1".
        const size_t fixed = band(level_) >= 1 ? 29 : 17;
        const size_t dollar = body.find('$');
        // The first "$" must lie behind the fixed columns, otherwise the name's length, dollar -
        // fixed, would wrap around.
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
        // Only band 2 carries a kerf after the name, closed by a "$" of its own; band 3 goes back
        // to the frame without it.
        if (band(level_) == 2) {
            const size_t end = body.find('$', dollar + 1);
            if (end == std::string::npos)
                return '9';
            t.kerf = std::atof(body.substr(dollar + 1, end - dollar - 1).c_str());
        }
    }
    // At most eight characters are kept: "PUNCHER10" is stored as "PUNCHER1".
    t.name = t.name.substr(0, 8);
    // The one-based cursor is also the zero-based place behind the current tool: at 1 of 3 the new
    // tool becomes the second, at 0 the first.
    tools_.insert(tools_.begin() + static_cast<long>(tool_at_), t);
    ++tool_at_;
    changed();
    return '0';
}

// "l" answers with "$" between all values, and the others use the columns create_tool reads: "L"
// the first 17, "LE" all 29, "LE1" a kerf after the name as well. A wider number is not cut and
// shifts the columns behind it.
std::string MachineMemory::read_tool(std::string_view sub)
{
    const Tool none;
    const Tool& t = tool_at_ ? tools_[tool_at_ - 1] : none;
    // Taken once, so that a read uses up one queued code whichever form it answers.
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

// Appends without regard to the lock or the changed flag, and makes the first entry current so
// that a read finds one. The other add methods do likewise.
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

// A count of 0 silences the memory at once without calling then, and a negative one keeps it
// alive.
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

// Takes the known counts out of a comma-separated settings text and leaves the rest for the
// caller. The result is empty when none of the keys was found, which differs from keys given as 0.
std::optional<MachineMemory::PlantKeys> MachineMemory::take_plant_keys(std::string& settings)
{
    std::optional<PlantKeys> keys;
    const std::pair<const char*, int PlantKeys::*> known[] = {
        {"setups=", &PlantKeys::setups},       {"tools=", &PlantKeys::tools},   {"killed=", &PlantKeys::killed},
        {"materials=", &PlantKeys::materials}, {"pcodes=", &PlantKeys::pcodes}, {"axes=", &PlantKeys::axes},
        {"kerfs=", &PlantKeys::kerfs}};
    for (const auto& [key, member] : known) {
        const size_t at = settings.find(key);
        // A key counts only at the start or right after a comma, so the tail of a longer name does
        // not match.
        if (at == std::string::npos || (at > 0 && settings[at - 1] != ','))
            continue;
        size_t end = settings.find(',', at);
        if (end == std::string::npos)
            end = settings.size();
        if (!keys)
            keys.emplace();
        (*keys).*member = std::atoi(settings.substr(at + std::string(key).size(), end - at).c_str());
        // One comma goes with the key, so the rest stays well formed: "setups=5,level=3.2" and
        // "level=3.2,setups=5" both leave "level=3.2". The min covers a key that is the whole text
        // and has no comma to take.
        const size_t from = at > 0 ? at - 1 : at;  // with the comma before it, or after it
        settings.erase(from, std::min(settings.size(), end + (at > 0 ? 0 : 1)) - from);
    }
    return keys;
}

void MachineMemory::lose_all()
{
    std::lock_guard lock(mutex_);
    // Setups survive with their names and limits and lose only their values, so setup_at_ stays
    // valid. The three names skipped here keep theirs.
    for (Setup& s : setups_)
        if (s.name != "MODEL" && s.name != "VERSION" && s.name != "SWITCH")
            s.value = "0";
    tools_.clear();
    materials_.clear();
    pcodes_.clear();
    axes_.clear();
    kerfs_.clear();
    // These cursors must fall to 0 together with their vectors, as the reads index with cursor - 1
    // whenever it is not 0.
    tool_at_ = material_at_ = pcode_at_ = position_at_ = axis_at_ = kerf_at_ = 0;
    setups_changed_ = tools_changed_ = materials_changed_ = pcodes_changed_ = axes_changed_ = kerfs_changed_ = true;
}

void MachineMemory::fill(int setups, int tools, const std::string& model, const std::string& version)
{
    add_setup({"MODEL", model});
    add_setup({"VERSION", version});
    add_setup({"SWITCH", "2"});
    for (int i = 1; i <= setups; ++i)
        add_setup({printed("PARAMETER %d", i), std::to_string(i * 10), 0, 100000});
    // Press runs through 1 to 4 and gag through 1 to 6: tool 5 gets press 1, gag 5, offset 62.5
    // and the name "PUNCH5".
    for (int i = 1; i <= tools; ++i)
        add_tool({i, 1 + (i - 1) % 4, 1 + (i - 1) % 6, 0, 12.5 * i, 0, 0, printed("PUNCH%d", i), ""});
    set_changed(true, true);
}

}  // namespace vy::sim

namespace vy::sim {

// "N" and "n" share one set of commands; "n" replies put the current material's five-character
// address in front, or five blanks when there is none. Only "n" can read a whole material with
// "L".
std::string MachineMemory::on_material(std::string_view message)
{
    const bool fresh = message[0] == 'n';
    const std::string_view sub = message.substr(1);
    if (sub == "L+" || sub == "L-") {
        const char r = result('0');
        materials_locked_ = sub == "L+" && r == '0';
        if (sub == "L-")
            materials_changed_ = false;
        return " " + digits(static_cast<long>(materials_.size()), 5) + r;
    }
    // Called after the command has done its work, so the address and index are those of the new
    // current material.
    const auto reply = [&](char own) {
        const char code = result(own);
        const std::string address = material_at_ ? materials_[material_at_ - 1].address : "     ";
        const std::string tail = std::string(1, materials_changed_ ? 'S' : ' ') +
                                 digits(static_cast<long>(material_at_), 5) + code;
        return fresh ? address + tail : tail;
    };
    if (fresh && sub == "L") {
        if (!material_at_)
            return "      $0$0$$$" + std::string(16, ' ') + result('2');
        const Material& m = materials_[material_at_ - 1];
        return m.address + " " + m.code + "$" + printed("%.3f", m.width) + "$" + printed("%.4f", m.thickness) + "$" +
               m.colour + "$" + m.description + "$" + std::string(16, ' ') + result('0');
    }
    if (sub.starts_with("C+"))
        return reply(create_material(sub.substr(2)));
    if (sub.starts_with("S"))
        return reply(search_material(sub));
    if (sub == "D" || sub == "X") {
        char own = !materials_locked_ ? '1' : materials_.empty() ? '2' : '0';
        if (own == '0' && sub == "D") {
            // A list with entries always has its cursor at 1 or more, so the subtraction cannot
            // wrap.
            materials_.erase(materials_.begin() + static_cast<long>(material_at_ - 1));
            // The cursor moves on to the material that followed, or back to the new last one:
            // deleting 2 of 3 leaves it at 2, deleting 3 of 3 also gives 2, and deleting the only
            // one gives 0.
            material_at_ = std::min(material_at_, materials_.size());
            changed();
        } else if (own == '0') {
            materials_.clear();
            material_at_ = 0;
            changed();
        }
        return reply(own);
    }
    char own = materials_.empty() ? '2' : '0';
    if (sub == "+" || sub == "-")
        own = step(sub, materials_.size(), material_at_);
    return reply(own);
}

// "SA" looks for an address, "ST" for a code from the first entry, and other forms for a code
// behind the current entry. A miss gives '8' and leaves the cursor alone.
char MachineMemory::search_material(std::string_view sub)
{
    if (materials_.empty())
        return '2';
    const auto at = [&](size_t from, auto match) {
        for (size_t i = from; i < materials_.size(); ++i)
            if (match(materials_[i])) {
                material_at_ = i + 1;
                return '0';
            }
        return '8';
    };
    const std::string body(sub.substr(2));
    if (sub.starts_with("SA"))
        return at(0, [&](const Material& m) { return m.address == body; });
    const std::string code = body.substr(0, body.find('$'));
    // The one-based cursor is the index of the next entry, so the search passes over the current
    // one, and it does not wrap to the start.
    return at(sub.starts_with("ST") ? 0 : material_at_, [&](const Material& m) { return m.code == code; });
}

char MachineMemory::create_material(std::string_view body)
{
    if (!materials_locked_)
        return '1';
    const std::vector<std::string> f = dollar_fields(body);
    if (f.size() != 5)
        return '9';
    // Codes are unique among created materials; a repeat gives '6' and uses up no address.
    for (const Material& m : materials_)
        if (m.code == f[0])
            return '6';
    Material m{f[0], std::atof(f[1].c_str()), std::atof(f[2].c_str()), f[3], f[4], digits(next_address_++, 5)};
    materials_.insert(materials_.begin() + static_cast<long>(material_at_), m);
    ++material_at_;
    changed();
    return '0';
}

// An address given by the test is kept; only an empty one gets the next number, from the counter P
// codes also use.
void MachineMemory::add_material(Material material)
{
    std::lock_guard lock(mutex_);
    if (material.address.empty())
        material.address = digits(next_address_++, 5);
    materials_.push_back(std::move(material));
    if (!material_at_)
        material_at_ = 1;
}

std::vector<MachineMemory::Material> MachineMemory::materials() const
{
    std::lock_guard lock(mutex_);
    return materials_;
}

bool MachineMemory::materials_locked() const
{
    std::lock_guard lock(mutex_);
    return materials_locked_;
}

// Capital "B" handles the lock, the positions ("BP") and the zap, while "b" works on single P
// codes. Their replies end in the same tail, but only "b" shows the current code and its address.
std::string MachineMemory::on_pcode(std::string_view message)
{
    const std::string_view sub = message.substr(1);
    if (message[0] == 'B' && (sub == "L+" || sub == "L-")) {
        const char r = result('0');
        pcodes_locked_ = sub == "L+" && r == '0';
        if (sub == "L-")
            pcodes_changed_ = false;
        return " " + digits(static_cast<long>(pcodes_.size()), 5) + r;
    }
    if (message[0] == 'B' && sub.starts_with("P"))
        return on_position(sub.substr(1));
    // Changed flag, number of positions, index and code: a changed area at P code 1 with two
    // positions gives "S00002000010".
    const auto tail = [&](char own) {
        const size_t positions = pcode_at_ ? pcodes_[pcode_at_ - 1].positions.size() : 0;
        return std::string(1, pcodes_changed_ ? 'S' : ' ') + digits(static_cast<long>(positions), 5) +
               digits(static_cast<long>(pcode_at_), 5) + result(own);
    };
    if (message[0] == 'B') {  // "BX"
        char own = !pcodes_locked_ ? '1' : pcodes_.empty() ? '2' : '0';
        if (own == '0') {
            pcodes_.clear();
            pcode_at_ = position_at_ = 0;
            changed();
        }
        return "$" + tail(own);
    }
    char own = pcodes_.empty() ? '2' : '0';
    if (sub.starts_with("C+")) {
        // A frame without "$" gives an empty code.
        const std::string code(sub.substr(2, sub.find('$') == std::string_view::npos ? 0 : sub.find('$') - 2));
        own = !pcodes_locked_ ? '1' : '0';
        // Runs after the lock test and overrides it, so a code that exists already gives '6' even
        // when the area is unlocked.
        for (const Pcode& p : pcodes_)
            if (p.code == code)
                own = '6';
        if (own == '0') {
            pcodes_.insert(pcodes_.begin() + static_cast<long>(pcode_at_), Pcode{code, digits(next_address_++, 5), {}});
            ++pcode_at_;
            // position_at_ counts within the current P code, and the new one has no positions yet.
            position_at_ = 0;
            changed();
        }
    } else if (sub == "D") {
        own = !pcodes_locked_ ? '1' : pcodes_.empty() ? '2' : '0';
        if (own == '0') {
            pcodes_.erase(pcodes_.begin() + static_cast<long>(pcode_at_ - 1));
            pcode_at_ = std::min(pcode_at_, pcodes_.size());
            changed();
        }
    } else if (sub.starts_with("S")) {
        own = search_pcode(sub);
    } else if (sub == "+" || sub == "-") {
        own = step(sub, pcodes_.size(), pcode_at_);
        // Set back even when the step fails at an end, so the positions are read from the first
        // again.
        position_at_ = 0;
    }
    const Pcode none{" ", "     ", {}};
    const Pcode& p = pcode_at_ ? pcodes_[pcode_at_ - 1] : none;
    return p.address + p.code + "$" + tail(own);
}

// "SA" compares addresses and the other forms compare codes. "SD" starts behind the current P
// code, the rest at the first; a miss leaves both cursors as they were.
char MachineMemory::search_pcode(std::string_view sub)
{
    if (pcodes_.empty())
        return '2';
    const std::string body(sub.substr(2));
    const std::string code = body.substr(0, body.find('$'));
    const size_t from = sub.starts_with("SD") ? pcode_at_ : 0;
    for (size_t i = from; i < pcodes_.size(); ++i)
        if (sub.starts_with("SA") ? pcodes_[i].address == body : pcodes_[i].code == code) {
            pcode_at_ = i + 1;
            position_at_ = 0;
            return '0';
        }
    return '8';
}

// Works on the positions of the current P code. Without a P code the answer is '2'; with one that
// has no positions, reads and steps answer '3'.
std::string MachineMemory::on_position(std::string_view sub)
{
    std::vector<std::pair<int, double>>* list = pcode_at_ ? &pcodes_[pcode_at_ - 1].positions : nullptr;
    // Positions that came in with add_pcode, or whose cursor was set back, start at the first one
    // here.
    if (position_at_ == 0 && list && !list->empty())
        position_at_ = 1;
    const auto reply = [&](char own) { return digits(static_cast<long>(position_at_), 5) + result(own); };
    if (!list)
        return sub == "L" ? "  0$" + std::string(1, result('2')) : reply('2');
    if (sub == "L") {
        if (!position_at_)
            return "  0$" + std::string(1, result('3'));
        const auto& [axis, position] = (*list)[position_at_ - 1];
        // The axis takes three columns and the position follows directly: axis 1 at 12.5 reads "
        // 112.500$" and then the code. The create below takes the same layout.
        return printed("%3d%.3f$", axis, position) + result('0');
    }
    if (sub == "X") {
        if (!pcodes_locked_)
            return reply('1');
        list->clear();
        position_at_ = 0;
        changed();
        return reply('0');
    }
    if (sub.starts_with("C+")) {
        if (!pcodes_locked_)
            return reply('1');
        const std::string body(sub.substr(2));
        // Five is the least that can work: three columns for the axis, one digit and the closing
        // "$".
        if (body.size() < 5 || body.back() != '$')
            return reply('9');
        list->insert(list->begin() + static_cast<long>(position_at_),
                     {std::atoi(body.substr(0, 3).c_str()), std::atof(body.substr(3).c_str())});
        ++position_at_;
        changed();
        return reply('0');
    }
    char own = list->empty() ? '3' : '0';
    // step would answer '2' for an empty list, which here means no P code, so that case is taken
    // out first.
    if (sub == "+" || sub == "-")
        own = list->empty() ? '3' : step(sub, list->size(), position_at_);
    return reply(own);
}

void MachineMemory::add_pcode(Pcode pcode)
{
    std::lock_guard lock(mutex_);
    if (pcode.address.empty())
        pcode.address = digits(next_address_++, 5);
    pcodes_.push_back(std::move(pcode));
    if (!pcode_at_)
        pcode_at_ = 1;
}

std::vector<MachineMemory::Pcode> MachineMemory::pcodes() const
{
    std::lock_guard lock(mutex_);
    return pcodes_;
}

bool MachineMemory::pcodes_locked() const
{
    std::lock_guard lock(mutex_);
    return pcodes_locked_;
}

std::string MachineMemory::on_axis(std::string_view sub)
{
    if (sub == "L+" || sub == "L-") {
        const char r = result('0');
        axes_locked_ = sub == "L+" && r == '0';
        if (sub == "L-")
            axes_changed_ = false;
        return " " + digits(static_cast<long>(axes_.size()), 5) + r;
    }
    if (sub == "L" || sub == "L0") {
        if (!axis_at_)
            return printed("%3d%2d%2d%2d%2d", 0, 0, 0, 0, 0) + "$$" + result('2');
        const Axis& a = axes_[axis_at_ - 1];
        return printed("%3d%2d%2d%2d%2d", a.axis, a.type, a.typever, a.driver, a.driverver) + a.name + "$" +
               a.networkid + "$" + a.typedriver + result('0');
    }
    char own = axes_.empty() ? '2' : '0';
    if (sub.starts_with("C+")) {
        const std::string body(sub.substr(2));
        // The search starts at 11, behind the columns of 3 + 2 + 2 + 2 + 2 characters. Only two
        // "$" are looked for, as the last part may hold more: "  1 3 0 1 0AXIS1$N1$1000$0$F12$1"
        // gives the name "AXIS1", network id "N1" and typedriver "1000$0$F12$1".
        const size_t first = body.find('$', 11), second = first == std::string::npos ? first : body.find('$', first + 1);
        own = !axes_locked_ ? '1' : second == std::string::npos ? '9' : '0';
        // Past this test the body is known to be longer than 11 characters, so the fixed columns
        // can be cut out of it.
        if (own == '0') {
            const auto n = [&](size_t at, size_t w) { return std::atoi(body.substr(at, w).c_str()); };
            axes_.insert(axes_.begin() + static_cast<long>(axis_at_),
                         Axis{n(0, 3), n(3, 2), n(5, 2), n(7, 2), n(9, 2), body.substr(11, first - 11),
                              body.substr(first + 1, second - first - 1), body.substr(second + 1)});
            ++axis_at_;
            changed();
        }
    } else if (sub == "X") {
        own = !axes_locked_ ? '1' : axes_.empty() ? '2' : '0';
        if (own == '0') {
            axes_.clear();
            axis_at_ = 0;
            changed();
        }
    } else if (sub == "+" || sub == "-") {
        own = step(sub, axes_.size(), axis_at_);
    }
    return index_reply(axes_changed_, axis_at_, result(own));
}

void MachineMemory::add_axis(Axis axis)
{
    std::lock_guard lock(mutex_);
    axes_.push_back(std::move(axis));
    if (!axis_at_)
        axis_at_ = 1;
}

std::vector<MachineMemory::Axis> MachineMemory::axes() const
{
    std::lock_guard lock(mutex_);
    return axes_;
}

bool MachineMemory::axes_locked() const
{
    std::lock_guard lock(mutex_);
    return axes_locked_;
}

std::string MachineMemory::on_kerf(std::string_view sub)
{
    if (sub == "L+" || sub == "L-") {
        const char r = result('0');
        kerfs_locked_ = sub == "L+" && r == '0';
        if (sub == "L-")
            kerfs_changed_ = false;
        return " " + digits(static_cast<long>(kerfs_.size()), 5) + r;
    }
    if (sub == "L") {
        const Kerf none{"", "", "0", "0"};
        const Kerf& k = kerf_at_ ? kerfs_[kerf_at_ - 1] : none;
        return k.material + "$" + k.pcode + "$" + k.kerf1 + "$" + k.kerf2 + "$" + result(kerf_at_ ? '0' : '2');
    }
    char own = kerfs_.empty() ? '2' : '0';
    if (sub.starts_with("C+")) {
        const std::vector<std::string> f = dollar_fields(sub.substr(2));
        // The lock is tested before the field count, so a malformed create on an unlocked area
        // gives '1'.
        own = !kerfs_locked_ ? '1' : f.size() != 4 ? '9' : '0';
        if (own == '0') {
            // The controller keeps the kerfs as numbers and writes them with three decimals.
            const auto kept = [](const std::string& kerf) { return printed("%.3f", std::atof(kerf.c_str())); };
            kerfs_.insert(kerfs_.begin() + static_cast<long>(kerf_at_), Kerf{f[0], f[1], kept(f[2]), kept(f[3])});
            ++kerf_at_;
            changed();
        }
    } else if (sub == "X") {
        own = !kerfs_locked_ ? '1' : kerfs_.empty() ? '2' : '0';
        if (own == '0') {
            kerfs_.clear();
            kerf_at_ = 0;
            changed();
        }
    } else if (sub == "+" || sub == "-") {
        own = step(sub, kerfs_.size(), kerf_at_);
    }
    return index_reply(kerfs_changed_, kerf_at_, result(own));
}

void MachineMemory::add_kerf(Kerf kerf)
{
    std::lock_guard lock(mutex_);
    kerfs_.push_back(std::move(kerf));
    if (!kerf_at_)
        kerf_at_ = 1;
}

std::vector<MachineMemory::Kerf> MachineMemory::kerfs() const
{
    std::lock_guard lock(mutex_);
    return kerfs_;
}

bool MachineMemory::kerfs_locked() const
{
    std::lock_guard lock(mutex_);
    return kerfs_locked_;
}

// Adds test entries to the four areas: material 2 is "COIL2" with width 38, and P code 2 has
// positions 25 on axis 1 and 26 on axis 2.
void MachineMemory::fill_areas(const PlantKeys& keys)
{
    for (int i = 1; i <= keys.materials; ++i)
        add_material({printed("COIL%d", i), 36.0 + i, 0.0187, "GALVANIZED", printed("Coil %d", i), ""});
    for (int i = 1; i <= keys.pcodes; ++i)
        add_pcode({printed("PANEL%d", i), "", {{1, 12.5 * i}, {2, 24.0 + i}}});
    for (int i = 1; i <= keys.axes; ++i)
        add_axis({i, 3, 0, 1, 0, printed("AXIS%d", i), printed("N%d", i), "1000$0$F12$1"});
    for (int i = 1; i <= keys.kerfs; ++i)
        add_kerf({printed("COIL%d", i), "PANEL1", "0.125", printed("%d.25", i)});
    // Locked only now, because the add methods above take mutex_ themselves.
    std::lock_guard lock(mutex_);
    // An area with a count of 0 has its flag cleared, even if it was raised before.
    materials_changed_ = keys.materials > 0;
    pcodes_changed_ = keys.pcodes > 0;
    axes_changed_ = keys.axes > 0;
    kerfs_changed_ = keys.kerfs > 0;
}

// One bit for each of these four areas, with none for setups or tools: changed materials and kerfs
// give 32 + 256 = 288. Axes come before P codes here, unlike in the other methods.
unsigned MachineMemory::unsaved_bits() const
{
    std::lock_guard lock(mutex_);
    return (materials_changed_ ? 1u << 5 : 0) | (axes_changed_ ? 1u << 6 : 0) | (pcodes_changed_ ? 1u << 7 : 0) |
           (kerfs_changed_ ? 1u << 8 : 0);
}

}  // namespace vy::sim
