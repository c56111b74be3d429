// The lock, order and item commands as exchanges with one controller through the engine's
// port object: each command goes out with the engine's standard time-out, a reply that is not
// well formed takes the controller off line (closing a network port), and every retry loop
// ends at a cap of its own as well as when the controller goes off line, so a controller that
// keeps answering without progress cannot hold the engine's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orders/item.h"
#include "orders/lock.h"
#include "orders/order.h"

namespace vy::link {
class vycomm;
}

namespace vy::orders {

// Exchanges one loop may make when no reply shows progress.
constexpr int kExchangeCap = 20;

class Controller {
 public:
  // `level`: the controller's own interface level, which lays out its "O" replies.
  Controller(link::vycomm& engine, double machine, double level)
      : engine_(engine), machine_(machine), level_(level) {}

  link::vycomm& engine() const { return engine_; }
  double machine() const { return machine_; }
  double level() const { return level_; }

  // The controller is at its error limit (or has no poll row).
  bool offline() const;

  // Locks, unlocks or asks the state of an area; repeated after failed exchanges until the
  // controller goes off line. Not well formed when there was no valid reply. Callers work
  // on a `poll` row: asked without that table open, it warns (10101) and goes on.
  LockReply lock_controller(std::string_view option, std::string_view area, double level = 0);

  // One order or item command and its reply; empty result after a failed exchange.
  OrderReply o_command(std::string_view sub, double level = 0);
  ItemReply oi_command(std::string_view sub, double level = 0);

  // Walks the order (item) memory one step at a time from `current` to the index `wanted`;
  // ends on "1", "2" or "3", at the wanted index, off line, or after kExchangeCap exchanges
  // that brought it no nearer. `current` follows every reply. The result of the last exchange;
  // `at`, when given, gets its reply (the order the index stands on).
  std::string index_order(int wanted, int& current, OrderReply* at = nullptr);
  std::string index_item(int wanted, int& current);

  struct Found {
    std::string result;  // "0" found, "8" not in the order; empty after a failed exchange
    int index = 0;
  };
  // Looks up an entry of the current order at the customer firmware by the id its frame
  // begins with: walks the order's `count` entries from the first and reads back each one of
  // `kind` ("I" an item; "M" a message line and "T" a description are not), at most `count`
  // steps. A walk that ends early gives its result ("1" to "3"); on "0" the found entry is
  // the current one.
  Found find_items(std::string_view id, std::string_view kind, int count, int& current);

  // Uploads the current item ("L"/"l") or message line ("A") at `level`; a reply that fails its
  // form takes the controller off line. Empty after a failed exchange.
  UploadReply oil_command(std::string_view sub, double level, bool hvac = false);
  // Sends an order's (item's) print message in its chunks; a failed exchange starts it again
  // from the first chunk, at most kExchangeCap passes. A result "1" to "7" ends it at once;
  // otherwise the result of the last chunk, empty when the passes ran out or the controller
  // went off line. Nothing is sent for an empty message.
  std::string create_order_print_msg(std::string_view message, double level, std::string_view kind = "PART",
                                     int bundle = 0);
  std::string create_item_print_msg(std::string_view message, double level, std::string_view kind = "PART");

  // Searches an order: by the stored address from level 2.0, else by name, going on ("SD")
  // while the controller reports its search timed out, at most kExchangeCap times. Each
  // command is repeated only after a failed exchange. The reply names the order answered.
  OrderReply find_orders(const OrderKey& key, double level, std::string_view address = "");

  struct Created {
    std::string result;  // of the last exchange; empty when it failed
    std::string address;
    int attempts = 0;    // create commands sent
    int itemCount = 0;   // create_item: the order's items afterwards
  };
  // Creates an order; a lost reply is recovered by reading the current order back, so the
  // order is never made twice. At most kCreateOrderAttempts create commands.
  Created create_order(const OrderKey& key, double level, double pcodeVer = kPcodeVer / 100.0);
  // Deletes the current order, again while a read-back after a lost reply still shows the
  // wanted one; the result of the last exchange. A `timeout_ms` above 0 stands in for the
  // standard time-out during the call.
  std::string delete_order(const OrderKey& key, double pcodeVer = kPcodeVer / 100.0, double timeout_ms = 0);
  // Deletes every order, again until "1", "7" or "2" (none left) or the cap.
  std::string delete_all_orders();
  // Creates a message line after the current item, recovered like an item, at most
  // kExchangeCap commands; the result is empty when none was seen to go in.
  Created create_message(int itemCount, std::string_view direction, std::string_view text);
  // Asks peripheral `n` (1 to 10) with twice the standard time-out: the answer from its fourth
  // character, trimmed; empty for another number or after a failed exchange.
  std::string lock_peripheral(int n);
  // Creates an item after the current one; a lost reply is recovered by the order's item
  // count. At most kCreateItemAttempts; a last attempt that failed takes the controller off line.
  Created create_item(int itemCount, std::string_view direction, std::string_view frame, double level);
  // The hole count of the current item at `level`, sent once: the result, empty when the
  // exchange failed.
  std::string add_item_holecount(std::string_view text, double level);

  // The user-field captions, without a lock: clears them all ("HUX"), or sets one of an
  // "ORDER" or "ITEM" field. Repeated after a failed exchange until the controller goes off
  // line. The result code; empty when the link failed; a blank when the "HUX" reply was not
  // 3 characters (the controller goes off line).
  std::string reset_user_captions();
  std::string set_user_captions(std::string_view datatype, int digit, std::string_view caption);
  // One user field of the current order (item), repeated after a failed exchange until the
  // controller goes off line: the result, "0" with nothing sent for an empty value, empty
  // when the link failed.
  std::string create_order_user_data(std::string_view value, int digit);
  std::string create_item_user_data(std::string_view value, int digit);
  // One substitute-material line of the current order: kind "N" with the count, "C" with
  // index + "$" + material; repeated like the user data. "0" with nothing sent for another kind.
  std::string create_optn_matl_data(std::string_view kind, std::string_view parameter);

 private:
  // The reply with its unit id, or nothing after a failed exchange; `factor` times the
  // standard time-out.
  std::optional<std::string> send(const std::string& command, double factor = 1);
  void take_offline(bool close);
  struct Step {
    std::string result;  // empty after a failed exchange
    int index = 0;
  };
  // Sends a command until a good exchange, the controller goes off line or the cap.
  std::optional<std::string> until_replied(const std::string& command);
  // The same for an order (item) command, its reply read in the form without level.
  OrderReply until_answered(const std::string& command);
  ItemReply item_until_answered(const std::string& command);
  // One item command at `level`; a malformed reply takes the controller off line.
  ItemReply item_exchange(const std::string& command, double level);
  std::string send_chunks(const std::vector<std::string>& frames, bool item);
  template <class Exchange>
  std::string walk(int wanted, int& current, Exchange exchange);
  // Reads the current order until a read succeeds, the controller goes off line or the cap.
  std::optional<OrderReply> read_back();

  link::vycomm& engine_;
  double machine_, level_;
};

// The engine's standard time-out changed for a scope and put back on every way out.
class ScopedTimeout {
 public:
  ScopedTimeout(link::vycomm& engine, double timeout_ms);
  ~ScopedTimeout();
  ScopedTimeout(const ScopedTimeout&) = delete;
  ScopedTimeout& operator=(const ScopedTimeout&) = delete;

 private:
  link::vycomm& engine_;
  double saved_;
};

// An area lock held for a scope: unlocked at the end only when it was granted, so a lock
// that was lost or refused sends no unlock.
class AreaLock {
 public:
  AreaLock(Controller& c, std::string area) : c_(c), area_(std::move(area)), reply_(c.lock_controller("Lock", area_)) {}
  ~AreaLock() {
    if (granted()) c_.lock_controller("UnLock", area_);
  }
  AreaLock(const AreaLock&) = delete;
  AreaLock& operator=(const AreaLock&) = delete;

  bool granted() const { return reply_.wellFormed && reply_.success; }
  const LockReply& reply() const { return reply_; }

 private:
  Controller& c_;
  std::string area_;
  LockReply reply_;
};

}  // namespace vy::orders
