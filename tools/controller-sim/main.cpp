// controller-sim: a simulated controller as a process of its own, for end-to-end tests.
//   controller-sim (--tcp ADDRESS[:PORT] | --pty) [--echo] [--checksum -1|0|1]
//                  [--units 01,02] [--fault NAME] [--reply PREFIX=TEXT]...
//   controller-sim --plant FILE [--free-port]
// It prints "tcp ADDRESS:PORT" or "pty DEVICE" once it serves, and runs until SIGTERM
// or SIGINT. Each --reply answers requests starting with PREFIX with the data TEXT.
//
// With --free-port every TCP link of the plant listens at one port found free on all their
// addresses at the start (the engine reaches all its TCP controllers at one port), whatever
// port its line names; the link keeps its line's name in what is printed.
// A plant file serves many controllers from one process, one line each:
//   tcp 127.0.0.2[:PORT] unit=01,level=3.29,model=VY270X,drift=0,records=0[,drops][,trickle=10][,lose-item=N]
//   pty NAME [echo] unit=03,level=2.50
// A link word "pace=MS" makes its controllers wait that long before each answer.
// ",lose-item=N" on a link's first controller drops the link on its reply to its N-th item
// create (the item made) for ten seconds, or S seconds with ",lost-for=S".
// "trickle=S" gives the controller a production record every S seconds, one piece at a time
// of the items of the orders its link's order memory holds (see record_trickle.h).
// "unload=COIL" (with a trickle, from level 2.0) follows each order the trickle made with the
// record of that coil taken off the machine (type "2", reason "R").
// "lose-ack=N" loses every N-th acknowledge of the controller's record store on the wire (the
// record stays, no answer comes; "lost-ack UNIT N" at the end). Each record a store gets while serving is printed as it comes,
// "made UNIT RECORD", and each one still held at the end as "held UNIT RECORD".
// Controllers of one address or one pty name share its link and one order memory. For each
// link it prints "tcp ADDRESS:PORT" or "pty NAME DEVICE", then "ready". SIGUSR1 silences the
// controllers marked "drops" and makes the links of those marked "floods" answer 64 KiB of
// junk to every request; SIGUSR2 brings them back. At the end it prints "store UNIT COUNT" for each
// controller with a record store ("store=N": N production records of today, a second apart),
// then "order LINK NAME" for each order an order memory holds and "item NAME FRAME" for each of
// its items in sequence.
// Machine data: every link keeps a setup list, a tool table, materials, product codes, axes,
// tile-kerf rows and a pattern memory, empty unless "setups=N", "tools=N", "materials=N",
// "pcodes=N", "axes=N" and "kerfs=N" in a line fill them (MODEL, VERSION, SWITCH and N
// parameters; N of the others); at the end it prints "setup LINK NAME=VALUE",
// "tool LINK NUMBER NAME", "material LINK CODE", "pcode LINK CODE POSITIONS",
// "axis LINK NUMBER NAME" and "kerf LINK MATERIAL" for each, then "pattern LINK NUMBER" for
// each pattern held and "operation NUMBER TOOL XREF XOFF YOFF YREF" for each of its
// operations. "killed=N" kills the simulator on the link's N-th command of these areas.
// Coil areas: "coil=NUMBER/MATERIAL" loads that coil, "coil-refusals=N" refuses the next N
// coil-area locks; every coil command is printed at the end as "coilcmd UNIT COMMAND". A fed
// record of type "6" (memory loss) wipes the link's orders, patterns, lists and machine data
// (setup values but the identity to 0) and prints
// "memory-lost UNIT".
// The areas a line fills stay "not backed up" in its status reply's backup field (materials,
// axes, product codes, tile kerf) until the engine's upload unlocks them.
// "hvac" makes a controller answer the status request in the duct build's layout.
// Every message-buffer command ("8" ...) a link received is printed as
// "msgbuf LINK UNIT COMMAND" (unit id and command as one text); each message a controller
// shows on its screen is printed as it comes, "message UNIT KIND LINE" a line.
// Every link keeps a query menu and a query result list: at the end it prints
// "querymenu LINK ID LEVEL TEXT" for each menu item, "list LINK LETTER ID LEVEL TEXT" for each
// element of the other lists, "plc LINK ID MESSAGE" for each PLC message and "queryrow LINK ID VALUE|VALUE..." for
// each row. "query=S" on a line makes its operator pick from the query menu every S seconds
// (its top items in turn, or the first row of a result list not chosen from yet), printing
// "screen UNIT ..." with what the controller shows and "operator UNIT ..." with what was done.
// Each list the engine unlocks (codes, custom menu, libraries, PLC messages) is shown at once
// as "screen UNIT NAME:" and a line "screen UNIT   ID TEXT" an element.
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "controller-sim/coil_memory.h"
#include "controller-sim/controller_model.h"
#include "controller-sim/controller_sim.h"
#include "controller-sim/machine_memory.h"
#include "controller-sim/order_memory.h"
#include "controller-sim/list_memory.h"
#include "controller-sim/pattern_memory.h"
#include "controller-sim/query_memory.h"
#include "controller-sim/query_operator.h"
#include "controller-sim/record_trickle.h"

namespace {

struct Arguments {
    vy::sim::SimOptions options;
    std::string tcp;
    bool pty = false;
    vy::sim::Fault fault = vy::sim::Fault::none;
    std::vector<std::pair<std::string, std::string>> replies;
    std::string plant;
    bool free_port = false;
};

[[noreturn]] void usage(const std::string& why)
{
    std::fprintf(stderr,
                 "controller-sim: %s\nusage: controller-sim (--tcp ADDRESS[:PORT] | --pty) [--echo] "
                 "[--checksum -1|0|1] [--units 01,02] [--fault NAME] [--reply PREFIX=TEXT]...\n",
                 why.c_str());
    std::exit(2);
}

std::vector<std::string> split(std::string_view text, char by)
{
    std::vector<std::string> parts;
    for (size_t at; (at = text.find(by)) != std::string_view::npos; text.remove_prefix(at + 1))
        parts.emplace_back(text.substr(0, at));
    parts.emplace_back(text);
    return parts;
}

Arguments parse(int argc, char** argv)
{
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--plant")
            args.plant = value();
        else if (arg == "--free-port")
            args.free_port = true;
        else if (arg == "--tcp")
            args.tcp = value();
        else if (arg == "--pty")
            args.pty = true;
        else if (arg == "--echo")
            args.options.echo = true;
        else if (arg == "--checksum") {
            std::string mode = value();
            if (mode != "-1" && mode != "0" && mode != "1")
                usage("checksum mode is -1, 0 or 1");
            args.options.checksum_mode = std::stoi(mode);
        } else if (arg == "--units")
            args.options.units = split(value(), ',');
        else if (arg == "--fault") {
            auto fault = vy::sim::fault_named(value());
            if (!fault)
                usage("unknown fault");
            args.fault = *fault;
        } else if (arg == "--reply") {
            std::string rule = value();
            size_t eq = rule.find('=');
            if (eq == std::string::npos)
                usage("--reply takes PREFIX=TEXT");
            args.replies.emplace_back(rule.substr(0, eq), rule.substr(eq + 1));
        } else
            usage("unknown option " + std::string(arg));
    }
    if (args.plant.empty() && args.tcp.empty() == !args.pty)
        usage("give one of --tcp and --pty");
    return args;
}

// Takes ",KEY=VALUE" (or a leading "KEY=VALUE,") out of a plant line's settings: VALUE, or
// nothing when the key is not there.
std::optional<std::string> take_value(std::string& settings, const std::string& key)
{
    size_t at = settings.find(key + "=");
    while (at != std::string::npos && at > 0 && settings[at - 1] != ',')
        at = settings.find(key + "=", at + 1);
    if (at == std::string::npos)
        return std::nullopt;
    const size_t from = at + key.size() + 1;
    const size_t end = settings.find(',', at);
    std::string value = settings.substr(from, end == std::string::npos ? std::string::npos : end - from);
    if (at > 0)
        settings.erase(at - 1, (end == std::string::npos ? settings.size() : end) - at + 1);
    else
        settings.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
    return value;
}

// ",KEY=S" (",trickle=S", ",query=S"): S, or 0.
int take_seconds(std::string& settings, const std::string& key)
{
    const std::optional<std::string> value = take_value(settings, key);
    if (!value)
        return 0;
    const int every = std::atoi(value->c_str());
    if (every <= 0)
        usage(key + " takes a number of seconds");
    return every;
}

// ",unload=COIL": the coil, or empty.
std::string take_unload(std::string& settings)
{
    const std::optional<std::string> coil = take_value(settings, "unload");
    if (coil && coil->empty())
        usage("unload takes a coil number");
    return coil.value_or("");
}

}  // namespace

// Serves a plant file until SIGTERM or SIGINT.
int serve_plant(const std::string& file, bool free_port, sigset_t& signals)
{
    std::ifstream in(file);
    if (!in)
        usage("cannot read " + file);
    vy::sim::Controllers plant;
    // By link; they outlive the links that call them.
    std::vector<std::pair<std::string, std::unique_ptr<vy::sim::OrderMemory>>> memories;
    std::map<std::string, std::unique_ptr<vy::sim::MachineMemory>> machines;
    std::vector<std::pair<std::string, std::unique_ptr<vy::sim::PatternMemory>>> patterns;
    std::map<std::string, std::unique_ptr<vy::sim::ControllerSim>> links;
    std::vector<std::pair<vy::sim::ControllerSim*, std::string>> on_free_port;
    std::vector<std::string> dropping;
    std::vector<std::string> flooding;  // links, by key
    std::vector<std::thread> downs;  // links down for a while, joined before they go
    std::mutex downs_mutex;
    struct Trickling {
        std::string unit, link;
        int every;
        std::string unload;
    };
    std::vector<Trickling> trickling, querying;  // querying: by `where`
    // Every link keeps a query menu and a query result list.
    std::map<std::string, std::unique_ptr<vy::sim::ListMemory>> menus;
    std::map<std::string, std::unique_ptr<vy::sim::QueryMemory>> results;
    std::map<std::string, vy::sim::OrderMemory*> memory_of;  // by link
    vy::sim::CoilMemory coils;
    std::map<std::string, std::string> link_of;  // unit -> link key
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind, where, word, settings;
        bool echo = false;
        int pace = 0;
        if (!(words >> kind) || kind[0] == '#')
            continue;
        words >> where;
        while (words >> word) {
            if (word == "echo")
                echo = true;
            else if (word.rfind("pace=", 0) == 0)
                pace = std::stoi(word.substr(5));
            else
                settings = word;
        }
        if (kind != "tcp" && kind != "pty")
            usage("a plant line starts with tcp or pty: " + line);
        bool drops = false, floods = false;
        if (size_t at = settings.find(",drops"); at != std::string::npos) {
            settings.erase(at, 6);
            drops = true;
        }
        if (size_t at = settings.find(",floods"); at != std::string::npos) {
            settings.erase(at, 7);
            floods = true;
        }
        const int trickle = take_seconds(settings, "trickle");
        const int query = take_seconds(settings, "query");
        const std::optional<std::string> coil = take_value(settings, "coil");
        const std::optional<std::string> coil_refusals = take_value(settings, "coil-refusals");
        const std::string unload = take_unload(settings);
        const std::optional<std::string> lose_ack = take_value(settings, "lose-ack");
        // ",lose-item=N": the link drops on its reply to the N-th item create.
        int lose_item = 0;
        if (size_t at = settings.find(",lose-item="); at != std::string::npos) {
            const size_t end = settings.find(',', at + 1);
            lose_item = std::stoi(settings.substr(at + 11, end == std::string::npos ? end : end - at - 11));
            settings.erase(at, end == std::string::npos ? end : end - at);
        }
        const int lost_for = take_seconds(settings, "lost-for");
        const std::optional<vy::sim::MachineMemory::PlantKeys> machine_data =
            vy::sim::MachineMemory::take_plant_keys(settings);
        vy::sim::Controller c = vy::sim::controller_from(settings);
        if (coil) {
            const size_t slash = coil->find('/');
            coils.load(c.unit, coil->substr(0, slash), slash == std::string::npos ? "" : coil->substr(slash + 1));
        }
        if (coil_refusals)
            coils.refuse_locks(c.unit, std::atoi(coil_refusals->c_str()));
        if (drops)
            dropping.push_back(c.unit);
        if ((trickle > 0 || query > 0 || lose_ack) && !c.store)
            c.store = std::make_shared<vy::sim::RecordStore>(c.level);
        if (lose_ack) {
            if (std::atoi(lose_ack->c_str()) <= 0)
                usage("lose-ack takes a count: " + line);
            c.store->lose_acknowledges(std::atoi(lose_ack->c_str()));
        }
        if (!unload.empty() && (trickle == 0 || c.level < 2.0))
            usage("unload goes with trickle, from level 2.0: " + line);
        plant.add(c);
        if (floods)
            flooding.push_back(kind + " " + where);
        auto& link = links[kind + " " + where];
        if (trickle > 0)
            trickling.push_back({c.unit, kind + " " + where, trickle, unload});
        if (query > 0)
            querying.push_back({c.unit, where, query});
        const bool new_link = !link;
        if (new_link)
            link = std::make_unique<vy::sim::ControllerSim>(
                vy::sim::SimOptions{.checksum_mode = -1, .echo = echo, .pace_ms = pace});
        // Every link keeps setups, tools and patterns, empty unless the line fills them.
        auto& memory = machines[where];
        if (!memory) {
            memory = std::make_unique<vy::sim::MachineMemory>(c.level);
            memory->attach(*link);
            patterns.emplace_back(where, std::make_unique<vy::sim::PatternMemory>(c.level));
            patterns.back().second->attach(*link);
        }
        if (machine_data) {
            memory->fill(machine_data->setups, machine_data->tools, c.model, c.version);
            memory->fill_areas(*machine_data);
            // Its status asks for the areas' upload until the engine has backed them up.
            plant.change(c.unit, [m = memory.get()](vy::sim::Controller& x) { x.unsaved = [m] { return m->unsaved_bits(); }; });
        }
        if (machine_data && machine_data->killed > 0)
            memory->die_after(machine_data->killed, [] { ::kill(::getpid(), SIGKILL); });
        if (!new_link) {
            link_of[c.unit] = where;
            if (lose_item > 0)
                usage("lose-item goes on the first controller of a link: " + line);
            continue;
        }
        plant.attach(*link);
        coils.attach(*link);
        menus[where] = std::make_unique<vy::sim::ListMemory>();
        menus[where]->attach(*link);
        menus[where]->on_unlocked = [lists = menus[where].get()](std::string_view unit, char letter) {
            std::fputs(lists->screen(unit, letter).c_str(), stdout);
            std::fflush(stdout);
        };
        results[where] = std::make_unique<vy::sim::QueryMemory>();
        results[where]->attach(*link);
        // One order memory a link, laid out by the level of its first controller.
        memories.emplace_back(where, std::make_unique<vy::sim::OrderMemory>(c.level));
        memories.back().second->attach_orders(*link);
        if (lose_item > 0) {
            // The link drops with that reply and stays down, ten seconds unless told: longer than a
            // create recovers, so the controller goes off line until the probe finds it again.
            const int down = lost_for > 0 ? lost_for : 10;
            vy::sim::OrderMemory& orders = *memories.back().second;
            orders.lose_reply_of(lose_item, c.level >= 3.24 - 1e-9 ? "oIc+" : c.level >= 2.0 ? "oIC+" : "OIC+");
            vy::sim::ControllerSim* dropped = link.get();
            orders.on_lost = [dropped, down, &downs, &downs_mutex] {
                dropped->set_fault(vy::sim::Fault::dead_line);
                std::lock_guard lock(downs_mutex);
                downs.emplace_back([dropped, down] {
                    std::this_thread::sleep_for(std::chrono::seconds(down));
                    dropped->set_fault(vy::sim::Fault::none);
                });
            };
        }
        memory_of[kind + " " + where] = memories.back().second.get();
        link_of[c.unit] = where;
        if (kind == "pty") {
            std::printf("pty %s %s\n", where.c_str(), link->open_pty().c_str());
        } else {
            std::vector<std::string> parts = split(where, ':');
            const int port = parts.size() == 2 ? std::stoi(parts[1]) : 4000;
            if (free_port)
                on_free_port.emplace_back(link.get(), parts[0]);
            else
                std::printf("tcp %s:%u\n", parts[0].c_str(),
                            static_cast<unsigned>(link->listen_tcp(parts[0], static_cast<uint16_t>(port))));
        }
    }
    if (!on_free_port.empty()) {
        const unsigned port = vy::sim::ControllerSim::listen_tcp_together(on_free_port);
        for (const auto& [link, address] : on_free_port)
            std::printf("tcp %s:%u\n", address.c_str(), port);
    }
    plant.on_screen = [](const std::string& unit, char kind, const std::vector<std::string>& lines) {
        for (const std::string& line : lines)
            std::printf("message %s %c %s\n", unit.c_str(), kind, line.c_str());
        std::fflush(stdout);
    };
    // A memory loss wipes the link's orders and patterns.
    plant.on_memory_loss = [&](const std::string& unit) {
        const auto at = link_of.find(unit);
        if (at == link_of.end())
            return;
        for (auto& [where, memory] : memories)
            if (where == at->second)
                memory->lose_all();
        for (auto& [where, memory] : patterns)
            if (where == at->second)
                memory->lose_all();
        menus.at(at->second)->lose_all();
        machines.at(at->second)->lose_all();
        std::printf("memory-lost %s\n", unit.c_str());
        std::fflush(stdout);
    };
    std::vector<vy::sim::RecordTrickle> trickles;
    for (const Trickling& t : trickling)
        trickles.emplace_back(plant, t.unit, *memory_of.at(t.link), t.every, t.unload);
    std::vector<vy::sim::QueryOperator> operators;
    for (const Trickling& q : querying)
        operators.emplace_back(plant, q.unit, *menus.at(q.link), *results.at(q.link), q.every, stdout);
    for (const vy::sim::Controller& c : plant.all())
        if (c.store)
            c.store->on_add = [unit = c.unit](const std::string& record) {
                std::printf("made %s %s\n", unit.c_str(), record.c_str());
                std::fflush(stdout);
            };
    for (auto& [name, link] : links)
        link->start();
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        const timespec second{1, 0};
        const int signal = sigtimedwait(&signals, nullptr, &second);
        if (signal < 0) {
            for (vy::sim::RecordTrickle& t : trickles)
                t.step(std::time(nullptr));
            for (vy::sim::QueryOperator& o : operators)
                o.step(std::time(nullptr));
            continue;
        }
        if (signal != SIGUSR1 && signal != SIGUSR2)
            break;
        for (const std::string& unit : dropping)
            plant.change(unit, [&](vy::sim::Controller& c) { c.silent = signal == SIGUSR1; });
        for (const std::string& key : flooding)
            links[key]->set_fault(signal == SIGUSR1 ? vy::sim::Fault::junk_flood : vy::sim::Fault::none);
    }
    for (auto& [name, link] : links)
        link->stop();
    {
        std::lock_guard lock(downs_mutex);
        for (std::thread& t : downs)
            t.join();
    }
    for (const vy::sim::Controller& c : plant.all())
        if (c.store)
            std::printf("store %s %zu\n", c.unit.c_str(), c.store->size());
    for (const vy::sim::Controller& c : plant.all())
        if (c.store)
            for (const std::string& record : c.store->held())
                std::printf("held %s %s\n", c.unit.c_str(), record.c_str());
    for (const vy::sim::Controller& c : plant.all())
        if (c.store && c.store->lost_acknowledges() > 0)
            std::printf("lost-ack %s %d\n", c.unit.c_str(), c.store->lost_acknowledges());
    for (const auto& [where, memory] : memories)
        for (const vy::sim::OrderMemory::Order& o : memory->orders()) {
            std::printf("order %s %s\n", where.c_str(), o.name.c_str());
            for (const vy::sim::OrderMemory::Item& item : o.items)
                std::printf("item %s %s\n", o.name.c_str(), item.frame.c_str());
        }
    for (const std::string& unit : coils.units())
        for (const std::string& command : coils.commands(unit))
            std::printf("coilcmd %s %s\n", unit.c_str(), command.c_str());
    for (const auto& [name, link] : links)
        for (const std::string& request : link->requests())
            if (request.size() > 2 && request[2] == '8')
                std::printf("msgbuf %s %s\n", name.substr(name.find(' ') + 1).c_str(), request.c_str());
    for (const auto& [where, memory] : machines) {
        for (const vy::sim::MachineMemory::Setup& s : memory->setups())
            std::printf("setup %s %s=%s\n", where.c_str(), s.name.c_str(), s.value.c_str());
        for (const vy::sim::MachineMemory::Tool& t : memory->tools())
            std::printf("tool %s %d %s\n", where.c_str(), t.tool, t.name.c_str());
        for (const vy::sim::MachineMemory::Material& m : memory->materials())
            std::printf("material %s %s\n", where.c_str(), m.code.c_str());
        for (const vy::sim::MachineMemory::Pcode& p : memory->pcodes())
            std::printf("pcode %s %s %zu\n", where.c_str(), p.code.c_str(), p.positions.size());
        for (const vy::sim::MachineMemory::Axis& a : memory->axes())
            std::printf("axis %s %d %s\n", where.c_str(), a.axis, a.name.c_str());
        for (const vy::sim::MachineMemory::Kerf& k : memory->kerfs())
            std::printf("kerf %s %s\n", where.c_str(), k.material.c_str());
    }
    for (const auto& [where, menu] : menus) {
        for (const vy::sim::ListMemory::Element& e : menu->elements('Q'))
            std::printf("querymenu %s %s %d %s\n", where.c_str(), e.id.c_str(), e.level, e.text.c_str());
        for (char letter : std::string("DSECPT"))
            for (const vy::sim::ListMemory::Element& e : menu->elements(letter))
                std::printf("list %s %c %s %d %s\n", where.c_str(), letter, e.id.c_str(), e.level, e.text.c_str());
        for (const vy::sim::ListMemory::PlcMessage& m : menu->plc_messages())
            std::printf("plc %s %s %s\n", where.c_str(), m.id.c_str(), m.message.c_str());
    }
    for (const auto& [where, list] : results)
        for (const vy::sim::QueryMemory::Row& r : list->rows()) {
            std::string values;
            for (const std::string& v : r.values)
                values += (values.empty() ? "" : "|") + v;
            std::printf("queryrow %s %s %s\n", where.c_str(), r.id.c_str(), values.c_str());
        }
    for (const auto& [where, memory] : patterns)
        for (const vy::sim::PatternMemory::Pattern& p : memory->patterns()) {
            std::printf("pattern %s %s\n", where.c_str(), p.number.c_str());
            for (const vy::sim::PatternMemory::Operation& op : p.operations)
                std::printf("operation %s %d %d %.3f %.3f %d\n", p.number.c_str(), op.tool, op.xref, op.xoff, op.yoff,
                            op.yref);
        }
    std::fflush(stdout);
    return 0;
}

int main(int argc, char** argv)
{
    Arguments args = parse(argc, argv);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    if (!args.plant.empty()) {
        sigaddset(&stop_signals, SIGUSR1);
        sigaddset(&stop_signals, SIGUSR2);
    }
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before the serving thread starts
    try {
        if (!args.plant.empty())
            return serve_plant(args.plant, args.free_port, stop_signals);
        vy::sim::ControllerSim sim(args.options);
        sim.set_fault(args.fault);
        for (const auto& [prefix, text] : args.replies)
            sim.on(prefix, [text = text](std::string_view, std::string_view) { return text; });
        if (args.pty) {
            std::printf("pty %s\n", sim.open_pty().c_str());
        } else {
            std::vector<std::string> parts = split(args.tcp, ':');
            if (parts.size() > 2)
                usage("--tcp takes ADDRESS[:PORT]");
            uint16_t port = sim.listen_tcp(parts[0], static_cast<uint16_t>(parts.size() == 2 ? std::stoi(parts[1]) : 4000));
            std::printf("tcp %s:%u\n", parts[0].c_str(), static_cast<unsigned>(port));
        }
        std::fflush(stdout);
        sim.start();
        int signal = 0;
        sigwait(&stop_signals, &signal);
        sim.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
