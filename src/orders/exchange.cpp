/*
 * Carries out command and reply exchanges with one controller through the engine's port. Each
 * command is built as a text frame, sent by `send`, and its reply parsed; an empty result means
 * that no usable answer came. Simple commands are repeated when the exchange fails, while creates
 * and deletes first read the current order back, since a lost reply does not tell whether the
 * command was carried out. Many commands act on the controller's current order or item, so callers
 * must position it first. The error count in the engine's poll row is the shared state that stops
 * the loops.
 */
#include "orders/exchange.h"

#include <cstdlib>

#include "frame/prompt.h"
#include "link/port.h"
#include "link/vycomm.h"
#include "orders/substitutes.h"
#include "orders/userfields.h"

namespace vy::orders {

// A controller without a poll row counts as off line, which also ends the retry loops. The limit
// itself is off line: with a maximum of 5, a count of 5 is off line and 4 is not.
bool Controller::offline() const {
  const link::PollRow* row = engine_.poll_row(machine_);
  return !row || row->Err_Count >= engine_.Max_Err_Count;
}

// With a standard time-out of 500 and a factor of 2 the port waits 1000. Only the port's error
// decides failure: an empty reply without an error is still handed to the parsers.
std::optional<std::string> Controller::send(const std::string& command, double factor) {
  link::PortObject& port = *engine_.Rs485;
  std::string reply = port.transmit(machine_, command, static_cast<int>(factor * engine_.Std_Timeout));
  if (port.Last_Error != 0) return std::nullopt;
  return reply;
}

void Controller::take_offline(bool close) { engine_.take_machine_offline(machine_, close); }

LockReply Controller::lock_controller(std::string_view option, std::string_view area, double level) {
  if (!engine_.session.find("poll")) {
    // A hidden run reports through `display_message` instead of opening a dialog that waits for
    // Ok.
    if (engine_.comm_run_type == "HIDDEN")
      engine_.display_message("Warning", false, true, 0, 10101);
    else
      frame::ask_message(10101, {}, "information", {"Ok"});
  }
  const std::optional<std::string> command = lock_command(option, area, level);
  // No command exists for this option and area: the default reply goes back with nothing sent.
  if (!command) return {};
  for (int tries = 0; tries < kExchangeCap && !offline(); ++tries) {
    const std::optional<std::string> reply = send(*command);
    // Only a failed exchange is repeated. A reply that refuses the lock is an answer and goes back
    // to the caller.
    if (!reply) continue;
    LockReply r = parse_lock_reply(*reply, area, level);
    if (!r.wellFormed) take_offline(true);
    return r;
  }
  return {};
}

OrderReply Controller::o_command(std::string_view sub, double level) {
  // The qualified name is needed: inside the class a bare `o_command` finds this member, not the
  // function that builds the frame.
  const std::optional<std::string> reply = send(orders::o_command(sub, level));
  if (!reply) return {};
  OrderReply r = parse_o_reply(*reply, level_, level);
  if (!r.wellFormed) take_offline(true);
  return r;
}

// The common path of item commands sent once; repeating is left to the caller, who knows whether a
// second send would do harm.
ItemReply Controller::item_exchange(const std::string& command, double level) {
  const std::optional<std::string> reply = send(command);
  if (!reply) return {};
  ItemReply r = parse_oi_reply(*reply, level);
  if (!r.wellFormed) take_offline(true);
  return r;
}

ItemReply Controller::oi_command(std::string_view sub, double level) {
  return item_exchange(orders::oi_command(sub, level), level);
}

std::string Controller::add_item_holecount(std::string_view text, double level) {
  return item_exchange(oich_command(text, level), level).result;
}

// Shared by the order and item walks, which differ only in the command `exchange` sends. Wanted 5
// from current 2: a reply with index 3 cuts the distance from 3 to 2 and is progress; a reply
// still at 2 adds one to `idle`.
template <class Exchange>
std::string Controller::walk(int wanted, int& current, Exchange exchange) {
  // Index 0 is no entry to walk to, so the code "1" is given without an exchange.
  if (wanted == 0) return "1";
  std::string result;
  bool good = true;
  for (int idle = 0; idle < kExchangeCap && !offline();) {
    const int before = std::abs(wanted - current);
    // After a failed exchange the empty command only reads where the index stands. The lost step
    // may have been carried out, and repeating it could overshoot.
    const Step s = exchange(good ? index_step(wanted, current) : "");
    good = !s.result.empty();
    result = s.result;
    if (!good) continue;
    current = s.index;
    if (ends_index_walk(result) || current == wanted) break;
    // `idle` is not reset by progress, so it counts the fruitless steps of the whole walk. This
    // stops a controller that swings back and forth.
    if (std::abs(wanted - current) >= before) ++idle;
  }
  return result;
}

std::string Controller::index_order(int wanted, int& current, OrderReply* at) {
  // Cleared first, so that a walk without any good reply does not leave the caller an old order.
  if (at) *at = {};
  return walk(wanted, current, [this, at](const std::string& sub) {
    OrderReply r = o_command(sub);
    // The step is copied out before `r` is moved into `at`; afterwards its strings could no longer
    // be relied on.
    const Step step{r.result, r.index};
    if (at && !r.result.empty()) *at = std::move(r);
    return step;
  });
}

std::string Controller::index_item(int wanted, int& current) {
  return walk(wanted, current, [this](const std::string& sub) {
    const ItemReply r = oi_command(sub);
    return Step{r.result, r.index};
  });
}

namespace {

// The kind of an order entry by the state letter the firmware reports for it.
std::string_view entry_kind(std::string_view state) {
  // Any letter other than "M" and "T", and also an empty state, counts as an item.
  return state == "M" ? "M" : state == "T" ? "T" : "I";
}

}  // namespace

// Each round steps to an entry, reads its state, and uploads it only if the kind fits. Empty
// results mean a failed link and other codes are passed on as they came, so "8" is left for a
// search that saw all entries. A count of 0 gives "8" at once while on line.
Controller::Found Controller::find_items(std::string_view id, std::string_view kind, int count, int& current) {
  for (int index = 1; index <= count && !offline(); ++index) {
    const std::string walked = index_item(index, current);
    if (offline() || walked.empty()) return {};
    if (walked != "0") return {walked};
    if (current != index) return {};  // the walk stopped short of the entry
    // The walk hands back only a result code, so the entry is read again for its state letter.
    const ItemReply at = oi_command("");
    if (offline() || at.result.empty()) return {};
    if (at.result != "0") return {at.result};
    if (entry_kind(at.state) != kind) continue;
    const UploadReply back = oil_command("L", level_);
    if (offline() || back.result.empty()) return {};
    if (back.result != "0") return {back.result};
    // The match is by prefix: "12" would also fit a text beginning "123", so the id must have the
    // full width it has in the frame.
    if (back.text.starts_with(id)) return {"0", index};
  }
  // Going off line also ends the loop; then the entries were not all seen and "8" would be untrue.
  return {offline() ? "" : "8"};
}

// Suits only commands that may arrive twice without harm, because a lost reply leads to a second
// send. Any reply, even a refusal, ends the loop.
std::optional<std::string> Controller::until_replied(const std::string& command) {
  for (int tries = 0; tries < kExchangeCap && !offline(); ++tries)
    if (std::optional<std::string> reply = send(command)) return reply;
  return std::nullopt;
}

OrderReply Controller::until_answered(const std::string& command) {
  const std::optional<std::string> reply = until_replied(command);
  if (!reply) return {};
  OrderReply r = parse_o_reply(*reply, level_);
  if (!r.wellFormed) take_offline(true);
  return r;
}

ItemReply Controller::item_until_answered(const std::string& command) {
  const std::optional<std::string> reply = until_replied(command);
  if (!reply) return {};
  ItemReply r = parse_oi_reply(*reply);
  if (!r.wellFormed) take_offline(true);
  return r;
}

std::string Controller::reset_user_captions() {
  const std::optional<std::string> reply = until_replied(hux_command());
  if (!reply) return "";
  // The reply is still parsed after this, so the caller gets a result that differs from the empty
  // one of a failed link.
  if (reply->size() != 3) take_offline(true);
  return parse_hux_reply(*reply);
}

std::string Controller::set_user_captions(std::string_view datatype, int digit, std::string_view caption) {
  const std::optional<std::string> reply = until_replied(hu_command(datatype, digit, caption));
  return reply ? parse_hu_reply(*reply) : "";
}

std::string Controller::create_order_user_data(std::string_view value, int digit) {
  // An empty value yields no command and counts as "0", so a caller that stops at the first bad
  // result goes on past unused fields.
  const std::optional<std::string> command = ouc_command(digit, value);
  return command ? until_answered(*command).result : "0";
}

std::string Controller::create_item_user_data(std::string_view value, int digit) {
  const std::optional<std::string> command = oiuc_command(digit, value);
  return command ? item_until_answered(*command).result : "0";
}

std::string Controller::create_optn_matl_data(std::string_view kind, std::string_view parameter) {
  const std::optional<std::string> command = optn_matl_command(kind, parameter);
  return command ? until_answered(*command).result : "0";
}

OrderReply Controller::find_orders(const OrderKey& key, double level, std::string_view address) {
  // The address names one order directly, so its answer is final; the continued search below
  // belongs to the search by name.
  if (levelCode(level) >= 200 && !address.empty()) return until_answered(osa_command(address));
  OrderReply r = until_answered(ost_command(key, level));
  // Results that end the continued search: found, not locked, no orders, not found.
  auto ends = [](const std::string& result) {
    return result.empty() || result == "0" || result == "1" || result == "2" || result == "8";
  };
  // Only "9", the search time-out, leads into the loop. A "3" as first answer is returned, while a
  // "3" inside the loop lets the search go on.
  if (r.result != "9") return r;
  // Once going on, only those results end it: any other answer is a step of the search.
  for (int more = 0; more < kExchangeCap; ++more) {
    r = until_answered(osd_command(key, level));
    if (ends(r.result)) break;
  }
  return r;
}

std::string Controller::send_chunks(const std::vector<std::string>& frames, bool item) {
  // Without this an empty message would pass through the loop and come out as "0", as if something
  // had been sent.
  if (frames.empty()) return "";
  // A pass sends all chunks in order. After a lost reply it is unknown whether that chunk arrived,
  // so the next pass begins again at the first one.
  for (int pass = 0; pass < kExchangeCap && !offline(); ++pass) {
    std::string result = "0";
    bool failed = false;
    for (const std::string& frame : frames) {
      const std::optional<std::string> reply = send(frame);
      if (!reply) {
        failed = true;
        break;
      }
      bool wellFormed = false;
      if (item) {
        const ItemReply r = parse_oi_reply(*reply);
        wellFormed = r.wellFormed;
        result = r.result;
      } else {
        const OrderReply r = parse_o_reply(*reply, level_);
        wellFormed = r.wellFormed;
        result = r.result;
      }
      if (!wellFormed) {
        take_offline(true);
        return "";
      }
      // A result that ends the message makes the remaining chunks pointless; it is returned before
      // they are sent.
      if (ends_print_message(result)) return result;
    }
    if (!failed) return result;
  }
  return "";
}

std::string Controller::create_order_print_msg(std::string_view message, double level, std::string_view kind,
                                               int bundle) {
  return send_chunks(op_commands(message, level, kind, bundle), false);
}

std::string Controller::create_item_print_msg(std::string_view message, double level, std::string_view kind) {
  return send_chunks(oip_commands(message, level, kind), true);
}

UploadReply Controller::oil_command(std::string_view sub, double level, bool hvac) {
  const std::optional<std::string> reply = send(orders::oil_command(sub, level));
  if (!reply) return {};
  // The parser needs `sub` as well, since the form of the reply depends on what was asked for.
  UploadReply u = parse_oil_reply(sub, *reply, level, hvac);
  if (!u.valid) take_offline(true);
  return u;
}

// Lets the creates and deletes find out what a lost command did: the empty command reads the
// current order without moving the index. Nothing is returned when the state stays unknown, and
// callers must not take that as proof either way.
std::optional<OrderReply> Controller::read_back() {
  for (int reads = 0; reads < kExchangeCap && !offline(); ++reads)
    if (std::optional<std::string> reply = send(orders::o_command(""))) {
      OrderReply r = parse_o_reply(*reply, level_);
      if (!r.wellFormed) {
        take_offline(true);
        return std::nullopt;
      }
      return r;
    }
  return std::nullopt;
}

Controller::Created Controller::create_order(const OrderKey& key, double level, double pcodeVer) {
  Created out;
  while (out.attempts < kCreateOrderAttempts) {
    ++out.attempts;
    // Any reply ends the call, a refusal too; only a lost reply goes on to the read-back.
    if (std::optional<std::string> reply = send(oc_command("+", key, level, pcodeVer))) {
      const OrderReply r = parse_o_reply(*reply, level_, level);
      if (!r.wellFormed) take_offline(true);
      out.result = r.result;
      out.address = r.address;
      return out;
    }
    if (out.attempts == kCreateOrderAttempts) break;
    const std::optional<OrderReply> current = read_back();
    // Without a read-back it is unknown whether the order went in, and another create could make
    // it twice.
    if (!current) break;
    // Some other order is current, so the create did not take effect and may be sent again.
    if (!is_order(*current, key, level_, pcodeVer)) continue;
    out.result = current->result;
    // Below level 2.0 there is no address to ask for, so the read-back's result is final.
    if (level < 2.0) return out;
    // The order is in; only its address is still to learn.
    for (int reads = 0; reads < kExchangeCap && !offline(); ++reads)
      if (std::optional<std::string> reply = send(orders::o_command("", level))) {
        const OrderReply r = parse_o_reply(*reply, level_, level);
        if (!r.wellFormed) take_offline(true);
        out.result = r.result;
        out.address = r.address;
        break;
      }
    return out;
  }
  // Reached only when neither a reply nor a read-back showed the order; `attempts` still tells how
  // many creates were sent.
  out.result.clear();
  return out;
}

namespace {

// Results after which a repeated delete stops: not locked, run mode, no orders.
bool ends_delete(std::string_view result) { return result == "1" || result == "7" || result == "2"; }

}  // namespace

std::string Controller::delete_order(const OrderKey& key, double pcodeVer, double timeout_ms) {
  std::optional<ScopedTimeout> longer;
  // Held in an optional so that the changed time-out lasts to the end of the call and is put back
  // on each return.
  if (timeout_ms > 0) longer.emplace(engine_, timeout_ms);
  std::string result;
  // If the exchange before this call failed, the current order is uncertain. The first turn then
  // reads it back and deletes only after seeing the wanted one.
  bool good = engine_.Rs485->Last_Error == 0;
  for (int tries = 0; tries < kExchangeCap && !offline(); ++tries) {
    if (good) {
      const std::optional<std::string> reply = send(od_command());
      good = reply.has_value();
      if (good) {
        const OrderReply r = parse_o_reply(*reply, level_);
        if (!r.wellFormed) take_offline(true);
        return r.result;
      }
    }
    // The reply was lost: the delete went through unless the wanted order is still current.
    const std::optional<OrderReply> current = read_back();
    if (!current) return "";
    result = current->result;
    good = true;
    // Another order is current, so there is nothing left to delete and a further command would hit
    // the wrong order. If the wanted one is still there, the next turn deletes it.
    if (!is_order(*current, key, level_, pcodeVer)) return result;
  }
  return result;
}

std::string Controller::delete_all_orders() {
  std::string result;
  for (int tries = 0; tries < kExchangeCap && !offline(); ++tries) {
    // A "0" does not end the loop; the command is repeated until a stopping code such as "2" shows
    // that no orders are left. An empty result from a failed exchange is retried too.
    const OrderReply r = o_command("X");
    result = r.result;
    if (ends_delete(result)) break;
  }
  return result;
}

Controller::Created Controller::create_message(int itemCount, std::string_view direction, std::string_view text) {
  Created out{.itemCount = itemCount};
  const std::string command = oim_command(direction, text);
  while (out.attempts < kExchangeCap && !offline()) {
    ++out.attempts;
    if (std::optional<std::string> reply = send(command)) {
      const ItemReply r = parse_oi_reply(*reply);
      if (!r.wellFormed) take_offline(true);
      out.result = r.result;
      // The count rises only for a line reported as stored, so it stays in step with the
      // controller after a refusal.
      if (r.wellFormed && item_stored(r.result)) ++out.itemCount;
      return out;
    }
    const std::optional<OrderReply> current = read_back();
    // The reply was lost, but the count tells: with 4 items before, a 5 means the line went in and
    // must not be sent again.
    if (current && current->itemCount == itemCount + 1) {
      out.itemCount = current->itemCount;
      out.result = current->result;
      return out;
    }
  }
  return out;
}

std::string Controller::lock_peripheral(int n) {
  const std::optional<std::string> command = peripheral_command(n);
  // A number outside the peripheral range gives no command, and so the same empty answer as a
  // failed exchange.
  if (!command) return "";
  const std::optional<std::string> reply = send(*command, 2);
  return reply ? parse_peripheral_reply(*reply) : "";
}

Controller::Created Controller::create_item(int itemCount, std::string_view direction, std::string_view frame,
                                            double level) {
  Created out{.result = "0", .itemCount = itemCount};
  // Worked out before sending, because it serves both as the new count after a good reply and as
  // the test after a lost one.
  const int expected = expected_item_count(itemCount, direction);
  const std::string command = oic_command(direction, frame, level);
  while (out.attempts < kCreateItemAttempts) {
    ++out.attempts;
    bool failed = true, done = false;
    if (std::optional<std::string> reply = send(command)) {
      const ItemReply r = parse_oi_reply(*reply, level);
      if (!r.wellFormed) take_offline(true);
      out.result = r.result;
      out.address = r.address;
      if (r.wellFormed && item_stored(r.result)) out.itemCount = expected;
      // A malformed reply is finished but still failed: it is not sent again, yet it counts as a
      // failure for the give-up test below.
      failed = !r.wellFormed;
      done = true;
    } else if (const std::optional<OrderReply> current = read_back(); current && current->itemCount == expected) {
      // The reply was lost after the item went in: the count shows it, so it is not sent again.
      out.itemCount = current->itemCount;
      out.result = current->result;
      failed = false;
      done = true;
      // From level 2.0 the item has an address, which the lost reply would have brought; the reads
      // below fetch it.
      if (level >= 2.0) {
        // From here on the item is in whatever the reads show.
        out.result.assign(1, '0');
        for (int reads = 0; reads < kExchangeCap && !offline(); ++reads) {
          const ItemReply r = oi_command(" ", level);
          if (!r.result.empty() || offline()) {
            out.address = r.address;
            if (!r.result.empty()) out.result = r.result;
            break;
          }
        }
      }
    } else {
      // Neither a reply nor the count shows the item, so the starting "0" must not remain and read
      // as success.
      out.result.clear();
    }
    // Tested before `done`, so that a last attempt with a malformed reply gives up as well.
    if (create_item_gives_up(out.attempts, failed)) {
      take_offline(false);
      return out;
    }
    if (done || offline()) return out;
  }
  return out;
}

// The old value is saved in the initializer list, before the body overwrites it. Nested scopes
// unwind in reverse order, so each puts back what it found.
ScopedTimeout::ScopedTimeout(link::vycomm& engine, double timeout_ms) : engine_(engine), saved_(engine.Std_Timeout) {
  engine_.Std_Timeout = timeout_ms;
}

ScopedTimeout::~ScopedTimeout() { engine_.Std_Timeout = saved_; }

}  // namespace vy::orders
