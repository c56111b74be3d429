/*
 * Turns the public state of the engine and of its port object into flat lists of named, typed
 * values for the state dump. Both functions only read their argument and build a new list, using
 * three small helpers that wrap one text, logical or number under its name. The port array is the
 * exception: it becomes a single property with many values and its own dimensions.
 */
#include "link/properties.h"

namespace vy::link {

namespace {

using frame::Property;

Property text(const char* name, const std::string& v) { return {name, {Value::text(v)}}; }
Property flag(const char* name, bool v) { return {name, {Value::logical(v)}}; }
Property number(const char* name, double v) { return {name, {Value::number(v)}}; }

}  // namespace

// The entries stand in the order written here, and the type of each comes from the helper chosen,
// so a new value needs the helper that fits its member. The activity is read through its accessor.
std::vector<Property> engine_properties(const vycomm& e) {
  return {text("COMMGROUP", e.commgroup),
          text("COMM_RUN_TYPE", e.comm_run_type),
          number("POLL_INTERVAL", e.Poll_Interval),
          number("STD_TIMEOUT", e.Std_Timeout),
          number("MAX_ERR_COUNT", e.Max_Err_Count),
          number("PCODEVER", e.pcodever),
          number("MAXCORVANEUART", e.maxcorvaneuart),
          number("ONE_MINUTE_VAL", e.One_Minute_Val),
          number("FIVE_MINUTE_VAL", e.Five_Minute_Val),
          number("TEN_MINUTE_VAL", e.Ten_Minute_Val),
          number("THIRTY_MINUTE_VAL", e.Thirty_Minute_Val),
          number("HOUR_VAL", e.Hour_Val),
          flag("INSTATUSTIMER", e.InStatusTimer),
          flag("VYCOMM_SLEEPING", e.vycomm_sleeping),
          text("DDE_RESULT", e.DDE_Result),
          flag("NOUSERTBL", e.nousertbl),
          number("TIMETOPACKFILES", e.TimeToPackFiles),
          flag("FILES_PACKED", e.Files_Packed),
          text("LABELTYPE", e.labeltype),
          text("LASTPROGMSG", e.lastprogmsg),
          flag("DISPLAYMESSAGES", e.DisplayMessages),
          number("PROCLOGCOUNT", e.ProclogCount),
          flag("CHECK_COILS", e.Check_Coils),
          flag("CHECK_PRODUCTION", e.Check_Production),
          text("ACTIVITY", e.activity())};
}

std::vector<Property> port_properties(const PortObject& port) {
  std::vector<Property> props{text("COMMPORT", port.CommPort),
                              text("SETTINGS", port.Settings),
                              flag("COMMECHOON", port.CommEchoOn),
                              text("COILPORT", port.coilport),
                              text("TESTPORT", port.testport),
                              text("LAST_SENT_VAR", port.Last_Sent_Var),
                              text("LAST_RECEIVED_VAR", port.Last_Received_Var),
                              number("LAST_ERROR", static_cast<double>(port.Last_Error)),
                              number("LAST_RESPONSE_TIME", port.Last_Response_Time),
                              flag("ERRSTATEN", port.ErrStatEn)};
  // The 8 is the number of values pushed per row below; the two must change together. The values
  // lie row by row, so two ports give 16 values and the second port's name is at index 8. The
  // disabled mark and the spare columns are not included.
  Property ports{"APORTS", {}, static_cast<int>(port.aports.size()), 8};
  for (const PortRow& r : port.aports)
    for (Value v : {Value::text(r.name), Value::number(r.handle), Value::text(r.settings), Value::text(r.echo),
                    Value::text(r.configure), Value::text(r.group), Value::number(r.alloff), Value::text(r.commname)})
      ports.values.push_back(std::move(v));
  props.push_back(std::move(ports));
  return props;
}

}  // namespace vy::link
