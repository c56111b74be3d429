// The fault knobs a simulated memory offers its tests, each for the next commands in turn:
// time-outs, replies lost after the change they answer was made, chosen result codes and
// canned replies. A memory derives from it and calls `intercept` before a command, `result`
// for its own result code, `lose_this` when the command changed the memory and `deliver`
// with the reply, all under `mutex_`.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vy::sim {

class FaultKnobs {
public:
    // The next `n` commands that start with `prefix` get no answer and change nothing.
    void time_out(int n, std::string prefix = "");
    // The next `n` commands that change the memory are carried out, their replies lost.
    void lose_reply_after_change(int n);
    // The same for one command: the `nth` from now that starts with `prefix` and changes it.
    void lose_reply_of(int nth, std::string prefix);
    // Called (under the knobs' lock) when a reply is lost, e.g. to drop the link after it.
    std::function<void()> on_lost;
    // Result codes of the next commands, in turn, in place of the memory's own.
    void results(std::string codes);
    // The next `times` commands that start with `prefix` are answered with `reply` as it
    // stands (the data after the unit id) and change nothing.
    void reply_with(std::string reply, int times = 1, std::string prefix = "");

protected:
    // The answer a knob gives in place of the memory ("" for a time-out), or none.
    std::optional<std::string> intercept(std::string_view message);
    // The memory's result unless a chosen one is queued.
    char result(char own);
    // The command being answered changed the memory: its reply may be the one to lose.
    void lose_this();
    // The reply to send: "" when it was to be lost.
    std::string deliver(std::string reply);

    mutable std::mutex mutex_;

private:
    int time_outs_ = 0, lost_ = 0, replies_ = 0;
    std::string time_out_prefix_, reply_, reply_prefix_, loss_prefix_;
    int loss_skip_ = 0;
    bool lose_this_ = false, loss_matches_ = false;
    std::deque<char> results_;
};

}  // namespace vy::sim
