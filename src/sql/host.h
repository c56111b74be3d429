// What the SQL exchange needs of the program that hosts it: the configuration, the activity
// line, warnings in the message list, the data folder, the clock and the settings. The engine
// provides it (sqljobs.h); tests provide their own.
#pragma once

#include <string>
#include <vector>

#include "link/config.h"
#include "platform/expr/value.h"

namespace vy {
class Settings;
}

namespace vy::sql {

// The four connections of the exchange.
enum class Role { Import, Export, Web, Coil };

class SqlHost {
 public:
  virtual ~SqlHost() = default;
  virtual const link::Configuration& cfg() const = 0;
  // A numbered warning in the message list (on the PC, machine 0).
  virtual void warn(int message, const std::vector<std::string>& params) = 0;
  // A warning of the exchange's own words, listed and logged the same way.
  virtual void warn_text(const std::string& text) = 0;
  virtual void activity(const std::string& text) = 0;          // shown and logged
  virtual std::string activity_text() const = 0;
  virtual void restore_activity(const std::string& text) = 0;  // shown, not logged
  virtual std::string datadir() const = 0;                     // ends with "/"
  virtual DateTime now() const = 0;
  virtual const Settings& settings() const = 0;
  // The role passed its last verification (the engine's flag, kept by the caller).
  virtual bool& verified(Role role) = 0;
  // The variant text of the build ("HVAC" ...).
  virtual std::string variant() const { return {}; }

  // How a push of the export queue reports; the engine window's way by default: the activity
  // line at every 5% grown since `shown`, nothing for a table it cannot send to.
  virtual void push_progress(size_t done, size_t total, const std::string& table, int& shown) {
    const int pct = static_cast<int>(done * 100 / total);
    if (pct - shown < 5) return;
    activity("Inserting records into " + table + " table.  " + std::to_string(pct) + "%");
    shown = pct;
  }
  virtual void push_refused(const std::string& /*table*/) {}
  virtual void push_ended() {}
};

// Puts the activity line back as it was at the start of a scope.
class ActivityKeep {
 public:
  explicit ActivityKeep(SqlHost& h) : host_(h), text_(h.activity_text()) {}
  ~ActivityKeep() { host_.restore_activity(text_); }
  ActivityKeep(const ActivityKeep&) = delete;
  ActivityKeep& operator=(const ActivityKeep&) = delete;

 private:
  SqlHost& host_;
  std::string text_;
};

}  // namespace vy::sql
