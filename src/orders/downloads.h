// The order memory's work that reads the tables: a controller's user-field caption download,
// the substitute-material list of an order, the low-memory mark a download leaves, and the
// jobs the status poll calls by name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "link/jobs.h"
#include "orders/exchange.h"
#include "orders/frame.h"
#include "orders/substitutes.h"

namespace vy::orders {

// Clears the controller's captions and sends those of its `ctrlrfld` rows. "T", or the text
// of message 10182 (the controller does not qualify: nothing sent), 10191 (memory low) or
// 10140 (cut by the link, or a malformed reply), so a cut download never reads as done.
// `UserSend` is cleared only when every caption went through.
std::string reset_controller_user_captions(link::vycomm& engine, double machine);

// A download's low-memory mark ("19" or " 9") in `poll.memory_prc` and in the poll array,
// so the next status reply that differs puts the controller's own figure back.
void set_memory_prc(link::vycomm& engine, double machine, const std::string& memoryPrc);

// The substitute list of an order on a controller of level 3.23 or above, unless `nomsubs`:
// the `matloptn` substitutes of its material, the count line first, at most ten, ending at
// the first problem, which is shown (10305, on the message list) and whose memory mark is
// written. The caller sets the order's `transerr` on a problem, and on `lockLost` no longer
// counts the order memory as locked. Nothing when every line went through.
std::optional<LineProblem> send_substitutes(Controller& c, std::string_view order, std::string_view material,
                                            bool nomsubs);

// The gauge, colour and width of a material for the customer firmware (level 1.11): those of
// its `material` row; none (0, empty, 0) for a material the table lacks.
FirmwareMaterial kelm_material(link::vycomm& engine, const std::string& material);

// "reset_controller_user_captions" (machine): true once the captions went and the flag is clear;
// "memory_loss_rows" (machine): the table steps of a memory-loss reset (memoryloss.h).
void register_order_jobs(link::JobRegistry& jobs);

}  // namespace vy::orders
