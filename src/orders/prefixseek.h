// Seeks on the leading part of a key (the programs run with SET EXACT on).
#pragma once

#include "platform/table/session.h"

namespace vy::orders {

// Seeks on the leading part of a key while it lives, whatever SET EXACT says.
class PrefixSeek {
 public:
  explicit PrefixSeek(table::Session& session) : settings_(session.settings()), exact_(settings_.exact) {
    settings_.exact = false;
  }
  ~PrefixSeek() { settings_.exact = exact_; }
  PrefixSeek(const PrefixSeek&) = delete;
  PrefixSeek& operator=(const PrefixSeek&) = delete;

 private:
  table::SessionSettings& settings_;
  bool exact_;
};

}  // namespace vy::orders
