// controller-sim: a simulated controller as a process of its own, for end-to-end tests.
//   controller-sim (--tcp ADDRESS[:PORT] | --pty) [--echo] [--checksum -1|0|1]
//                  [--units 01,02] [--fault NAME] [--reply PREFIX=TEXT]...
// It prints "tcp ADDRESS:PORT" or "pty DEVICE" once it serves, and runs until SIGTERM
// or SIGINT. Each --reply answers requests starting with PREFIX with the data TEXT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "controller-sim/controller_sim.h"

namespace {

struct Arguments {
    vy::sim::SimOptions options;
    std::string tcp;
    bool pty = false;
    vy::sim::Fault fault = vy::sim::Fault::none;
    std::vector<std::pair<std::string, std::string>> replies;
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
        if (arg == "--tcp")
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
    if (args.tcp.empty() == !args.pty)
        usage("give one of --tcp and --pty");
    return args;
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments args = parse(argc, argv);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before the serving thread starts
    try {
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
