/*
 * Lets a test queue misbehaviour that later commands use up: the setters store counts, prefixes
 * and codes, and the protected calls spend them while the caller holds mutex_. For each command,
 * intercept has to run first, since it settles the prefix match and clears the lose_this_ mark
 * that lose_this may set and deliver reads.
 */
#include "controller-sim/fault_knobs.h"

namespace vy::sim {

void FaultKnobs::time_out(int n, std::string prefix)
{
    std::lock_guard lock(mutex_);
    time_outs_ = n;
    time_out_prefix_ = std::move(prefix);
}

void FaultKnobs::lose_reply_after_change(int n)
{
    std::lock_guard lock(mutex_);
    lost_ = n;
    loss_prefix_.clear();
    loss_skip_ = 0;
}

void FaultKnobs::lose_reply_of(int nth, std::string prefix)
{
    std::lock_guard lock(mutex_);
    lost_ = nth > 0 ? 1 : 0;
    loss_prefix_ = std::move(prefix);
    // Matching changes to let pass first: with nth 3 two pass and the third loses its reply, while
    // nth 0 leaves lost_ at 0 and loses none.
    loss_skip_ = nth - 1;
}

void FaultKnobs::lose_this()
{
    lose_this_ = false;
    if (lost_ <= 0 || !loss_matches_)
        return;
    if (loss_skip_ > 0)
        --loss_skip_;
    else
        lose_this_ = true;
}

void FaultKnobs::results(std::string codes)
{
    std::lock_guard lock(mutex_);
    results_.assign(codes.begin(), codes.end());
}

void FaultKnobs::reply_with(std::string reply, int times, std::string prefix)
{
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
    replies_ = times;
    reply_prefix_ = std::move(prefix);
}

std::optional<std::string> FaultKnobs::intercept(std::string_view message)
{
    lose_this_ = false;
    // An empty prefix matches every message.
    loss_matches_ = message.starts_with(loss_prefix_);
    if (time_outs_ > 0 && message.starts_with(time_out_prefix_)) {
        --time_outs_;
        return "";
    }
    if (replies_ > 0 && message.starts_with(reply_prefix_)) {
        --replies_;
        return reply_;
    }
    return std::nullopt;
}

char FaultKnobs::result(char own)
{
    if (results_.empty())
        return own;
    const char code = results_.front();
    results_.pop_front();
    return code;
}

std::string FaultKnobs::deliver(std::string reply)
{
    if (!lose_this_)
        return reply;
    --lost_;
    if (on_lost)
        on_lost();
    return "";
}

}  // namespace vy::sim
