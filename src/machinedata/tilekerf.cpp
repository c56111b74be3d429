// The tile-kerf download and upload.
#include "machinedata/tilekerf.h"

#include <vector>

#include "frame/tables.h"
#include "frame/texts.h"
#include "link/vycomm.h"
#include "machinedata/kerflink.h"
#include "machinedata/machinelink.h"
#include "machinedata/mirror.h"
#include "orders/exchange.h"
#include "orders/fields.h"
#include "platform/text/text.h"

namespace vy::machinedata {

namespace {

constexpr int kNotServed = 10177, kCannotTake = 10182, kLowMemory = 10197, kHeld = 10331, kIncomplete = 10332,
              kStopped = 10405, kNoRows = 10406;

KerfRow kerf_of(table::WorkArea& a) {
  return {text::trim(a.field("material").asText()), text::trim(a.field("pcode").asText()),
          text::trim(a.field("kerfpres1").asText()), text::trim(a.field("kerfpres2").asText())};
}

// Serves rows read from the controller as well as table rows, so the product code and both kerf
// values are trimmed here; the material goes in as it came.
RowValues values_of(const KerfRow& k) {
  return {{"material", Value::text(k.material)},
          {"pcode", Value::text(text::trim(k.pcode))},
          {"kerfpres1", Value::text(text::trim(k.kerf1))},
          {"kerfpres2", Value::text(text::trim(k.kerf2))}};
}

// The model and level are read from the current `poll` row only after served() has said yes.
bool kerf_served(link::vycomm& e, table::WorkArea& poll, double machine) {
  return served(e, poll, machine) && has_tile_kerf(poll.field("model").asText(), poll.field("uart_ver").asNumber());
}

}  // namespace

// The model test is case-sensitive and finds "Vy270" anywhere in the text; below level code 329
// even these models are refused.
bool has_tile_kerf(const std::string& model, double level) {
  return model.find("Vy270") != std::string::npos && orders::levelCode(level) >= 329;
}

std::string update_tile_kerf(link::vycomm& e, double machine, const std::string& library) {
  const std::string saved = e.activity();
  const std::string m = machine_text(machine), wanted = text::trim(library);
  e.updatevalue("Sending Controller Tile Kerf Data");
  std::string result = "T";
  {
    frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
    frame::TableUse tilekerf(e.program, e.session, "tilekerf", std::string());
    link::PollRow* row = e.poll_row(machine);
    if (!poll.ok() || !tilekerf.ok() || !kerf_served(e, poll.area(), machine)) {
      e.restorevalue(saved);
      return frame::translatemessage(kCannotTake, {m});
    }
    // Read into memory first, so the lock is taken only when there is something to send, and the
    // same rows can go to the mirror afterwards.
    std::vector<KerfRow> set;
    for (uint32_t recno : library_rows(tilekerf.area(), machine, wanted))
      tilekerf->go(recno), set.push_back(kerf_of(tilekerf.area()));
    if (set.empty()) {
      // Nothing will ever be sent: the pending download goes, with one warning.
      if (row && row->kerfsend) e.display_message("Warning", false, true, machine, kNoRows, {m});
      if (row) row->kerfsend = false;
      result = frame::translatemessage(kNoRows, {m});
    } else {
      orders::Controller c(e, machine, poll->field("uart_ver").asNumber());
      const orders::LockReply lock = c.lock_controller("Lock", "TileKerf");
      if (!granted(lock)) {
        result = frame::translatemessage(kHeld);
      } else {
        bool locked = true;
        std::string parameter = m;
        KerfLink link(e, machine);
        // Takes its steps as callbacks: delete, create row i, and lower_memory with a controller
        // reply. Gives 0 or the number of the message that stopped it; `parameter`, the machine
        // number to begin with, fills that message.
        const int stop = send_whole(
            link, lock.count, set.size(), [&] { return link.delete_tile_kerf(); },
            [&](size_t i) { return link.create_tile_kerf(set[i]); },
            [&](const std::string& r) { lower_memory(e, poll.area(), machine, r); }, locked, parameter, kHeld,
            kLowMemory, kStopped);
        if (stop) result = frame::translatemessage(stop, {parameter});
        // After a stop or a lost lock kerfsend is left as it is, so the download stays pending,
        // and the mirror is not rewritten. The mirror is written before the unlock, so table and
        // controller change under one lock.
        if (locked) {
          if (!stop) {
            if (row) row->kerfsend = false;
            // Only a named library has to be copied into the controller's mirror. The rows come
            // from memory, and `poll` must be on this machine's row for replace_mirror.
            if (!wanted.empty()) {
              std::vector<RowValues> copies;
              for (const KerfRow& k : set) copies.push_back(values_of(k));
              poll->seek(Value::number(machine));
              replace_mirror(e, tilekerf.area(), poll.area(), machine, copies);
            }
          }
          c.lock_controller("UnLock", "TileKerf");
        }
      }
    }
  }
  e.restorevalue(saved);
  return result;
}

std::string get_tile_kerf(link::vycomm& e, double machine) {
  const std::string saved = e.activity();
  int message = kIncomplete;
  {
    frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
    frame::TableUse tilekerf(e.program, e.session, "tilekerf", std::string());
    if (!poll.ok() || !tilekerf.ok() || !kerf_served(e, poll.area(), machine))
      return frame::translatemessage(kNotServed);
    orders::Controller c(e, machine, poll->field("uart_ver").asNumber());
    const orders::LockReply lock = c.lock_controller("Lock", "TileKerf");
    if (!granted(lock)) return frame::translatemessage(kHeld);
    e.updatevalue("Getting Tile Kerf Data for Machine ", machine_text(machine));
    KerfLink link(e, machine);
    // Each position is an index order followed by a read, which gives the reply and the table
    // values as a pair. The rows gather in `w` and the table is touched only after the whole read,
    // so a broken upload leaves the old mirror.
    const WholeRead w = read_whole(
        link, lock.count, [&](int i, int& current) { return link.index_tile_kerf(i, current).result; },
        [&] {
          const KerfRead r = link.rl_command();
          return std::pair{r.result, values_of(r.row)};
        });
    if (w.complete) {
      poll->seek(Value::number(machine));
      replace_mirror(e, tilekerf.area(), poll.area(), machine, w.rows);
      // A complete read of no rows still goes to replace_mirror, but only a read with rows gives
      // "T"; the empty one answers with kIncomplete.
      if (!w.rows.empty()) message = 0;
    } else if (!w.locked) {
      message = kHeld;
    }
    const bool locked = w.locked;
    if (locked) c.lock_controller("UnLock", "TileKerf");
  }
  e.restorevalue(saved);
  return message ? frame::translatemessage(message) : "T";
}

}  // namespace vy::machinedata
