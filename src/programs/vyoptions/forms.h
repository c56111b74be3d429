// The order forms VyOptions opens on a data folder with the editors' generic forms: the order
// editor (orders and their items on two pages, with the material, customer and state lookups
// and the order list report), the report request, the filter builder over the orders' states,
// the memo editor and the file-import dialog. `--form NAME` opens one at start.
#pragma once

#include <QWidget>
#include <string>

#include "maintenance/env.h"

namespace vy::vyoptions {

// "orders", "report", "filter", "memo" or "import"; false for another name or when the form
// refused to open.
bool open_form(maintenance::Env& env, const std::string& name, QWidget* parent);

}  // namespace vy::vyoptions
