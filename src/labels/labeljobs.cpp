#include "labels/labeljobs.h"

#include <cstdlib>

#include "frame/tables.h"
#include "frame/texts.h"
#include "labels/catalogue.h"
#include "labels/coillist.h"
#include "labels/coilprint.h"
#include "labels/defaults.h"
#include "labels/enginelink.h"
#include "labels/library.h"
#include "link/vycomm.h"
#include "platform/text/text.h"

namespace vy::labels {
namespace {

// The controller as the run reads it: the live values from the poll array, its settings from
// its `poll` row; nothing when either is missing.
std::optional<PrintController> print_controller(link::vycomm& e, double machine) {
  const link::PollRow* live = e.poll_row(machine);
  if (!live) return std::nullopt;
  frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
  if (!poll.ok() || !poll->seek(Value::number(machine))) return std::nullopt;
  const auto name = [&](const char* field) { return text::trim(poll->field(field).asText()); };
  return PrintController{.active = poll->field("active").asLogical(),
                         .memoryPercent = live->Memory_Prc,
                         .interfaceLevel = live->UART_Ver,
                         .model = live->Model,
                         .printOptions = static_cast<int>(poll->field("print_opt").asNumber()),
                         .orderBundle = name("obndl_msg"),
                         .itemBundle = name("ibndl_msg"),
                         .orderPart = name("opart_msg"),
                         .itemPart = name("ipart_msg")};
}

PrintDefaultsOutcome run_print_defaults(link::vycomm& e, double machine, const std::string& machineText,
                                        bool memoryReset) {
  const std::string kept = e.activity();
  e.updatevalue("Sending/Reseting Default Part and Bundle Tags");
  EngineLink link(e, machine);
  const PrintDefaultsOutcome out = reset_controller_print_defaults(
      link, print_controller(e, machine), machineText, controllerDefaults(e.program.datadir + "defprint.dbf"),
      memoryReset);
  e.restorevalue(kept);
  return out;
}

// (machine, memory reset T|F): one run; the controller's flag cleared when it succeeded.
PrintDefaultsOutcome print_defaults(link::vycomm& e, const link::JobArgs& args) {
  const double machine = std::atof(args[0].c_str());
  const PrintDefaultsOutcome out = run_print_defaults(e, machine, args[0], args.size() < 2 || args[1] == "T");
  if (out.clearFlag)
    if (link::PollRow* row = e.poll_row(machine)) row->PrintSend = false;
  return out;
}

}  // namespace

void register_label_jobs(link::JobRegistry& jobs) {
  // The catalogue is replaced only by a complete build; a table that cannot be read leaves it.
  jobs.add("custprintmessage_init", [](link::vycomm& e, const link::JobArgs&) {
    try {
      e.availmacros = buildCatalogue(e.program.datadir, e.settings);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  });
  jobs.add("createlabeltable", [](link::vycomm& e, const link::JobArgs&) { return createlabeltable(e); });
  // (coil number, machine, element file): true only when a label went to the printer.
  jobs.add("cmdprintcoil_click", [](link::vycomm& e, const link::JobArgs& args) {
    if (args.empty()) return false;
    return printcoillabel(e, args[0], args.size() > 1 ? std::atof(args[1].c_str()) : 0, args.size() > 2 ? args[2] : "");
  });
  // The status poll's, at every poll while the controller's flag is set: done once the flag is
  // cleared; what went wrong comes again at the next poll and is not shown.
  jobs.add("reset_controller_print_defaults", [](link::vycomm& e, const link::JobArgs& args) {
    return !args.empty() && print_defaults(e, args).clearFlag;
  });
  // The memory-loss reset's: "T", or the message that it shows.
  jobs.add_answer("reset_controller_print_defaults", [](link::vycomm& e, const link::JobArgs& args) {
    if (args.empty()) return std::string("F");
    const PrintDefaultsOutcome out = print_defaults(e, args);
    return out.messageNumber == 0 ? std::string("T") : frame::translatemessage(out.messageNumber, {out.parameter});
  });
}

}  // namespace vy::labels
