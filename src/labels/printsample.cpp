/*
 * Finds a label printer, fills the element rows with sample data and drives the printer, or hands
 * the job to the running engine as control commands. Click first settles the printer entry in the
 * public members, because set_comm_port builds its port row from them, and only then tries to open
 * the port. With a port open it builds the sample and calls print, which probes the printer and
 * picks the writer for the answer. port_ is shared by these steps: it is replaced on each opening
 * and destroyed with the object.
 */
#include "labels/printsample.h"

#include <algorithm>
#include <filesystem>

#include "frame/control.h"
#include "frame/markers.h"
#include "frame/prompt.h"
#include "labels/coilprint.h"
#include "labels/probe.h"
#include "link/rs232.h"
#include "platform/expr/format.h"
#include "platform/ini/ini.h"
#include "platform/table/session.h"
#include "platform/text/text.h"
#include "platform/userstore/serialports.h"
#include "settings/settings.h"

namespace vy::labels {

// One complete candidate entry. Click replaces the station's entry with the user's as a whole, so
// the port of one is never paired with the line settings of the other.
struct PrintSample::Printer {
  std::string port, settings;
  bool noconfig = false;
};

namespace {

// Fills only the members the caller left empty. The default functions capture the program,
// settings and session by reference, so those objects must outlive the button.
PrintSampleServices with_defaults(frame::Program& p, Settings& s, table::Session& session, PrintSampleServices v) {
  if (!v.message)
    v.message = [](int number, const std::string& param) {
      frame::ask_message(number, param.empty() ? std::vector<std::string>{} : std::vector<std::string>{param}, "stop",
                         {"Ok"});
    };
  if (!v.running) v.running = [&p](const std::string& group) { return frame::VyComm_IsRunning(p.datadir, group); };
  if (!v.control)
    v.control = [&p, &s, &session](const std::string& command) {
      frame::VyComm_Control(p, s, session, {.command = command, .force = true, .group = "0"});
    };
  if (!v.serial_ports)
    v.serial_ports = [] {
      std::vector<std::string> ports;
      for (const userstore::SerialValue& port : userstore::serialcomm_values()) ports.push_back(port.data);
      return ports;
    };
  if (v.identity.empty()) v.identity = frame::machine_identity();
  return v;
}

// A control-command text argument: double quotes cannot be inside one.
std::string quoted(const std::string& s) {
  std::string out;
  // Quotes are dropped, not escaped: a"b becomes "ab" with its outer quotes.
  for (char c : s)
    if (c != '"') out += c;
  return "\"" + out + "\"";
}

}  // namespace

PrintSample::PrintSample(frame::Program& program, Settings& settings, table::Session& session, LabelForm form,
                         PrintSampleServices services)
    : program_(program),
      settings_(settings),
      session_(session),
      form_(std::move(form)),
      services_(with_defaults(program, settings, session, std::move(services))) {}

// Defined here, where link::rs232 is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
PrintSample::~PrintSample() {
  if (port_) port_->Destroy();
}

PrintSample::Printer PrintSample::station_printer() const {
  const bool coilForm = text::upper(text::trim(form_.name)) == kCoilInventoryForm;
  const std::string file = ini::resolve(program_.datadir + "vywin.ini");
  const char* section = coilForm ? "CoilLabelSettings" : "PrintSettings";
  const auto get = [&](const char* key, const char* def) { return ini::read(file, section, key).value_or(def); };
  // Port and settings are folded to upper case, the flag is not: only TRUE in capitals turns it
  // on. Without a CommPort key the port is "NONE", which Click treats as no printer.
  return {text::upper(text::trim(get("CommPort", "NONE"))), text::upper(text::trim(get("CommSettings", "9600,E,8,1"))),
          text::trim(get("CommNoConfig", "FALSE")) == "TRUE"};
}

// An active, undeleted `commport` row names the port (its `port`, or its address for a
// network port); with `coilGroupOnly` a row of group "C".
bool PrintSample::engine_port(const std::string& port, bool coilGroupOnly) const {
  const std::string path = program_.datadir + "commport.dbf";
  // Without the table no port belongs to the engine, so a user's own serial port may be opened
  // even while the engine runs.
  if (!std::filesystem::exists(path)) return false;
  // A session of its own, so the search does not move the work areas of the caller's session.
  table::Session s;
  table::WorkArea& rows = s.use(path, {.readOnly = true});
  for (rows.goTop(); !rows.eof(); rows.skip()) {
    if (rows.isDeleted() || !rows.field("active").asLogical()) continue;
    if (coilGroupOnly && text::upper(text::trim(rows.field("commgrp").asText())) != "C") continue;
    const std::string name = text::upper(text::trim(rows.field("port").asText()));
    const std::string named = name == "IP ADDRESS" ? text::trim(rows.field("ip_address").asText()) : name;
    if (named == port) return true;
  }
  return false;
}

// Opens the port described by printport, printsettings, printtype and prntnoconfig, which must be
// set beforehand. Returns the handle, 1 to 999, or -1 for an empty name, an exception from Init or
// a handle outside that range.
int PrintSample::set_comm_port() {
  // The port of an earlier click is let go before a new one takes its place in port_.
  if (port_) port_->Destroy();
  port_ = std::make_unique<link::rs232>(program_.progdir);
  link::PortRow entry;
  entry.name = printport;
  entry.settings = printsettings;
  entry.echo = "F";
  // The row's flag has the opposite sense of prntnoconfig: TRUE there means "F" here.
  entry.configure = prntnoconfig ? "F" : "T";
  entry.group = printtype;
  port_->aports = {entry};
  if (printport.empty()) return -1;
  try {
    port_->Init();
  } catch (const std::exception&) {
    return -1;
  }
  const long handle = port_->open_port(1);
  return handle >= 1 && handle <= 999 ? static_cast<int>(handle) : -1;
}

void PrintSample::Click(const std::string& labelFile, const std::string& coil, bool hexdump) {
  const bool coilForm = text::upper(text::trim(form_.name)) == kCoilInventoryForm;
  const bool coilGiven = coilForm && !text::trim(coil).empty();
  Printer p = station_printer();
  printtype = coilForm ? "C" : "S";
  const std::string group = frame::get_vycomm_group(settings_, services_.identity);
  // Group "0" counts as running for every station; a station with its own group is also served by
  // that group's engine.
  const bool running = group.empty() ? services_.running("0") : services_.running(group) || services_.running("0");
  bool userPort = false;
  if (frame::multiusr(settings_, services_.identity)) {
    const char* section = coilForm ? "CoilLabelSettings" : "PrintSettings";
    // The default for the port is the station's port, so a user without a setting compares equal
    // below and keeps the station's entry, including its line settings.
    const Printer user{text::upper(text::trim(settings_.get(section, "CommPort", p.port))),
                       text::upper(text::trim(settings_.get(section, "CommSettings", "9600,E,8,1"))),
                       text::trim(settings_.get(section, "CommNoConfig", "FALSE")) == "TRUE"};
    if (user.port != p.port && user.port != "NONE") {
      p = user;
      userPort = true;
    }
  }
  printport = p.port;
  printsettings = p.settings;
  prntnoconfig = p.noconfig;
  usecorvanecomm = false;
  int opened = -1;
  if (p.port != "NONE") {
    const std::vector<std::string> local = services_.serial_ports();
    const bool serial = std::find(local.begin(), local.end(), p.port) != local.end();
    // With the engine running, the station's own port is left to it and only a user's port that no
    // active row names is opened here. With no engine running, either kind is opened.
    if (serial && (!running || (userPort && !engine_port(p.port, false)))) opened = set_comm_port();
  }
  // Reached when the port was not tried and also when opening it failed, so a failed opening on
  // the coil form can still go to the engine.
  if (opened < 1) {
    // The station's entry needs no table check here, so even a port of "NONE" goes to a running
    // engine on the coil form. A user's port must have an active row of group "C".
    usecorvanecomm = printtype == "C" && running && (!userPort || engine_port(p.port, true));
    if (!usecorvanecomm) {
      const bool none = p.port == "NONE";
      if (!coilGiven) services_.message(none ? 4131 : 4103, none ? "sample" : p.port);
      else services_.message(none ? 4131 : 4128, none ? "coil" : p.port);
      return;
    }
  }
  const std::string elements = form_.createlabeltable ? form_.createlabeltable(labelFile) : std::string();
  if (elements.empty()) return;
  if (usecorvanecomm) {
    // The length goes first, since the click command that follows prints with it.
    services_.control("thisform.execute_code('thisform.labellength = " + expr::fixedText(form_.labellength, 2) + "')");
    services_.control("thisform.cmdprintcoil.click(" + quoted(text::trim(coil)) + ",0," + quoted(elements) + ")");
    return;
  }
  const DateTime now = program_.clock->now();
  // Reaching this point means set_comm_port returned a handle, so port_ is set for the rest of the
  // method.
  std::optional<SampleData> data;
  if (text::upper(text::trim(form_.labeltype)) == "COIL") {
    data = coilSample(program_, coilGiven ? coil : coilOrLast(program_, settings_.get("VyCommon", "CurCoil", "")), now);
  } else {
    // A missing setting gives 0, which orderSample takes as the last order.
    data = orderSample(program_, expr::valText(settings_.get("VyCommon", "CurOrderID", "0")), now);
  }
  // A coil or order without a record still yields data; nothing here means that the temporary
  // table failed.
  if (!data) {
    services_.message(coilGiven ? 4126 : 4101, {});
    port_->close_port(1, "Print Sample");
    return;
  }
  ttllength = data->ttllength;
  ttlweight = data->ttlweight;
  print(elements, *data, coilGiven, hexdump);
}

// Turns the element table into rows, probes the printer and runs the matching writer on the port
// Click opened. A label that does not fit is reported through the job's callback, so the writers'
// results are not needed here.
void PrintSample::print(const std::string& elements, const SampleData& data, bool coilGiven, bool hexdump) {
  SampleData sample = data;
  sample.txtnbritms = form_.txtnbritms;
  const std::optional<std::vector<LabelElement>> rows = elementList(elements, settings_, sample);
  if (!rows) {
    services_.message(4134, elements);
    port_->close_port(1, "Print Sample");
    return;
  }
  RowPort printer(*port_, 1);
  // Clears an earlier error, so that the checks below see only what happens during this print.
  port_->Last_Error = 0;
  bool echoed = false;
  const std::string kind = probePrinter(printer, &echoed);
  // Three outcomes besides a known printer: an echo, silence or an unknown answer on a working
  // port, and a port error. The last matches no branch here and is reported by the error check
  // below.
  if (echoed) {
    services_.message(3312, {});
  } else if (kind.empty() && port_->Last_Error == 0) {
    services_.message(coilGiven ? 4127 : 4102, {});
  } else if (!kind.empty()) {
    LabelJob job{.printerKind = kind,
                 .labellength = form_.labellength,
                 .labeltype = text::upper(text::trim(form_.labeltype)),
                 .txtnbritms = form_.txtnbritms,
                 .txtfirsty = form_.txtfirsty,
                 .txtyinc = form_.txtyinc,
                 .hexdump = hexdump};
    job.missingLogo = [this](const std::string& logo) { services_.message(4104, logo); };
    job.doesNotFit = [this](const LabelElement& element) { services_.message(4135, elementPlace(element)); };
    // The probe has only one name outside the Zebra family, so every other non-empty kind goes to
    // the ZPL writer.
    if (kind == "C.ITOH") citohprinter(printer, job, dplsetup(program_.progdir), *rows);
    else zebraprinter(printer, job, *rows);
  }
  if (port_->Last_Error != 0) {
    services_.message(3358, printport);
    port_->port(1).handle = 0;
    return;
  }
  port_->close_port(1, "Print Sample");
}

}  // namespace vy::labels
