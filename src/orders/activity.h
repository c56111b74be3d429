// An activity text shown for a scope; the previous one is put back, without logging it again,
// on every way out.
#pragma once

#include <string>

#include "link/vycomm.h"

namespace vy::orders {

class ShownActivity {
 public:
  ShownActivity(link::vycomm& e, const std::string& text) : e_(e), kept_(e.activity()) {
    if (!text.empty()) e.updatevalue(text);
  }
  ~ShownActivity() { e_.restorevalue(kept_); }
  ShownActivity(const ShownActivity&) = delete;
  ShownActivity& operator=(const ShownActivity&) = delete;

 private:
  link::vycomm& e_;
  std::string kept_;
};

// The machine belongs to the engine's comm group: the first digit of its three-digit number.
bool in_comm_group(const link::vycomm& e, double machine);

}  // namespace vy::orders
