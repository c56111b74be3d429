/*
 * Runs one SQL coil check for a controller against the engine's live state, then publishes what
 * the check decided. An adapter built for the single call answers the check's questions from the
 * controller link and from scans of the local tables. The check itself only returns an outcome.
 * Afterwards the pending coil and material go to the poll row in memory and in the table, and the
 * messages are shown last.
 */
#include "sql/enginecoil.h"

#include "frame/tables.h"
#include "link/port.h"
#include "link/vycomm.h"
#include "orders/exchange.h"
#include "settings/settings.h"
#include "platform/text/text.h"
#include "sql/methods.h"

namespace vy::sql {

namespace {

using text::trim;

class EngineCoil : public CoilSite {
 public:
  EngineCoil(link::vycomm& e, double machine, double level) : e_(e), machine_(machine), controller_(e, machine, level) {}

  bool lock(bool on) override {
    const orders::LockReply r = controller_.lock_controller(on ? "Lock" : "UnLock", "Coils");
    // A malformed reply counts as not confirmed, whatever its success flag says.
    return r.wellFormed && r.success;
  }
  std::optional<std::string> transmit(const std::string& command) override {
    link::PortObject& port = *e_.Rs485;
    std::string reply = port.transmit(machine_, command, static_cast<int>(e_.Std_Timeout));
    // The port reports a link error beside the reply, so the error is read right after the
    // exchange and the text is dropped when it is set.
    if (port.Last_Error != 0) return std::nullopt;
    return reply;
  }
  bool offline() const override { return controller_.offline(); }

  bool in_use_elsewhere(const std::string& coil) override {
    return any("poll", [&](table::WorkArea& a) {
      // This controller's own row is passed over, so a coil it already holds is not reported as a
      // conflict.
      return a.field("machine").asNumber() != machine_ && trim(a.field("invcoil").asText()) == coil;
    });
  }
  bool substitute(const std::string& coil_material, const std::string& order_material) override {
    return any("matloptn", [&](table::WorkArea& a) {
      return trim(a.field("material").asText()) == coil_material && trim(a.field("optnmatl").asText()) == order_material;
    });
  }
  double material_lbft(const std::string& material) override {
    double lbft = 0;
    // The scan serves as a look-up here: returning true stops it at the first match, and the
    // weight stays 0 when no row matches.
    any("material", [&](table::WorkArea& a) {
      if (text::rtrim(a.field("material").asText()) != material) return false;
      lbft = a.field("lb_ft").asNumber();
      return true;
    });
    return lbft;
  }
  std::pair<double, double> lengths(const std::string& material) override {
    double to_run = 0, scheduled = 0;
    // The callback returns false even for rows it counts, so the scan reaches the end and sums
    // them all. A row in "SENDING" with footage 500 and 120 used adds 380 to the feet to run; held
    // rows add nothing.
    any("schedule", [&](table::WorkArea& a) {
      if (a.field("machine").asNumber() != machine_ || trim(a.field("material").asText()) != material ||
          a.field("hold").asLogical())
        return false;
      const std::string status = text::upper(trim(a.field("status").asText()));
      const double left = a.field("footage").asNumber() - a.field("foots_used").asNumber();
      if (status == "MACHINE" || status == "SENDING") to_run += left;
      if (status == "SCHED" || status == "SEQD") scheduled += left;
      return false;
    });
    return {to_run, scheduled};
  }

 private:
  // True when some row of the table satisfies `f`; the table is given back as found.
  template <class F>
  bool any(const std::string& table, F&& f) {
    frame::TableUse use(e_.program, e_.session, table);
    // A table that cannot be used reads as one without matching rows, so callers get false or
    // zeros, not an error.
    if (!use.ok()) return false;
    // The filter is cleared first, or rows hidden by it would be missed.
    use->setFilter("");
    for (use->goTop(); !use->eof(); use->skip())
      if (f(use.area())) return true;
    return false;
  }

  link::vycomm& e_;
  double machine_;
  orders::Controller controller_;
};

// Changes an existing row only: without the table or the machine's row, nothing is written.
void write_poll(link::vycomm& e, double machine, const std::vector<std::pair<std::string, Value>>& values) {
  frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
  if (poll.ok() && poll->seek(Value::number(machine))) poll->replace(values);
}

}  // namespace

CoilOutcome check_coil_sql(link::vycomm& e, SqlMethods& methods, double machine, const std::string& coil,
                           const std::string& order_material, bool retry) {
  link::PollRow* row = e.poll_row(machine);
  // Without a poll row in memory the level is 0; the check still runs and the table is still
  // written.
  const double level = row ? row->UART_Ver : 0;
  EngineCoil site(e, machine, level);
  const bool disable_ok = e.settings.get("Vy_Comm", "Disable_Coil_OK", "FALSE", "ini") == "TRUE";
  CoilOutcome out = methods.check_coil_sql(
      site, {.coil = coil, .order_material = order_material, .retry = retry, .level = level, .disable_coil_ok = disable_ok});
  std::vector<std::pair<std::string, Value>> values;
  // Pending wins over cleared, which writes an empty text. With neither set, the coil already
  // waiting is left untouched.
  if (out.pending || out.cleared) {
    const std::string pending = out.pending ? trim(coil) : "";
    if (row) row->checkcoil = pending;
    values.emplace_back("checkcoil", Value::text(pending));
    if (out.pending) e.pending.retrycheckcoil = true;
  }
  if (out.curmater) values.emplace_back("curmater", Value::text(*out.curmater));
  if (!values.empty()) write_poll(e, machine, values);
  for (const auto& [number, params] : out.messages) {
    const bool plain = number == 10199 || number == 10200;
    e.display_message(plain ? "Message" : "Warning", true, true, machine, number, params);
  }
  return out;
}

}  // namespace vy::sql
