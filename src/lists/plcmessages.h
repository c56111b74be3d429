// The PLC messages of controllers from interface level 3.16: numbered texts with a scrap code
// and a downtime code, each value after a one-character reference, kept in `plcmessg` by work
// group. `reset_plc_messages` locks the area, empties it and creates, in `mesg_id` order, the
// messages of the controller's work group (else those of the empty work group), and clears the
// controller's pending flag only after a complete send.
#pragma once

#include <optional>
#include <string>

#include "labels/controller.h"

namespace vy::link {
class vycomm;
}

namespace vy::lists {

struct PlcMessage {
  double id = 0;
  std::string message;
  char mesgref = ' ', scrapref = ' ', delayref = ' ';
  double scrcode = 0, del_code = 0;
};

// The create frame "IC+" id$ ref text$ ref scrap$ ref delay$; nothing when a value does not
// fit its field (id 5 digits, scrap code 3, downtime code 2). "$" and ":" leave the text.
std::optional<std::string> plc_create_frame(const PlcMessage& m);

struct IReply {
  char status = 0;
  long index = 0;
  std::string result;  // empty after a failed or malformed exchange
};

class PlcCommands {
 public:
  explicit PlcCommands(labels::ControllerLink& link) : link_(link) {}

  // "I" + sub-command, the 9-character reply.
  IReply i_command(const std::string& sub);
  // The current message read with "IL"; the result empty (a blank after a malformed reply).
  struct Read {
    PlcMessage message;
    std::string result;
  };
  Read il_command();
  // Empties the area: "9" when the tenth send answered "0" with messages still left.
  std::string zap_plc_messages();
  // Creates one message; after a lost reply the current message is read back and the create
  // is sent again only when it is not there.
  std::string create_plc_message(const PlcMessage& m);

 private:
  labels::ControllerLink& link_;
};

// "T" when every controller served went through, else the text of the last failure.
std::string reset_plc_messages(link::vycomm& engine, std::optional<double> machine = std::nullopt,
                               bool no_warning = false);

}  // namespace vy::lists
