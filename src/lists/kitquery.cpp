#include "lists/kitquery.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "frame/tables.h"
#include "link/vycomm.h"
#include "lists/orderquery.h"
#include "orders/scheduler.h"
#include "production/orderrequest.h"
#include "platform/text/text.h"

namespace vy::lists {

namespace {

constexpr int kNotSent = 10260, kNoNextList = 10300, kNoKits = 10306;

// One `korders` row of a selection.
struct Kit {
  std::string kit, material, pcode, key;
  double footage = 0;
  std::vector<std::string> names, values;  // the listed columns a kit list shows
  // The value text, with or without the footage.
  std::string text(bool with_footage) const {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i)
      if (with_footage || names[i] != "KFOOTAGE") out += values[i] + ":";
    return out;
  }
};

int width_of(table::WorkArea& a, std::string_view field) {
  const int at = a.table().fieldIndex(field);
  return at < 0 ? 0 : a.table().layout().fields[static_cast<size_t>(at)].def.width;
}

// The value of a listed column; none for a column a kit list does not show.
std::optional<std::string> kit_value(const std::string& name, table::WorkArea& k) {
  if (name == "KIT") return order_value("KIT", k.field("kit"), width_of(k, "kit"));
  if (name == "KPCODE" || name == "PCODE") return order_value("PCODE", k.field("pcode"), width_of(k, "pcode"));
  if (name == "KFOOTAGE") return order_value("FOOTAGE", k.field("footage"), 0);
  return std::nullopt;
}

class KitQuery {
 public:
  KitQuery(link::vycomm& e, double machine) : e_(e), machine_(machine), korders_(e.program, e.session, "korders", std::string("kitmatpc")) {
    frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
    if (poll.ok() && poll->seek(Value::number(machine))) {
      curmater_ = text::trim(poll->field("curmater").asText());
      pcode_ = text::trim(poll->field("pcode").asText());
    }
  }

  void menu_item(const QueryItem& item) {
    if (korders_.ok()) list(item, select(item.fields, [this](const Kit& k) { return current(k); }));
  }

  void choice(const QueryItem& item, const std::vector<QueryRow>& chosen) {
    if (!korders_.ok()) return;
    std::set<std::string> keys;
    for (const QueryRow& r : chosen)
      for (const std::string& k : row_keys(r)) keys.insert(k);
    std::vector<Kit> kits = select(item.fields, [this](const Kit& k) { return current(k); });
    if (kits.empty()) return warn(kNoKits, {});
    std::erase_if(kits, [&](const Kit& k) { return !keys.count(k.key); });
    if (item.nextlist != 0) return next_list(item, kits);
    std::set<std::string> asked;
    for (const Kit& k : kits)
      if (asked.insert(k.key).second)
        production::process_order_request(e_, k.kit, k.material, machine_, k.pcode, true, true);
    if (!asked.empty()) orders::setup_scheduled_orders(e_);
  }

 private:
  void warn(int number, std::vector<std::string> params) {
    e_.display_message("Warning", true, true, machine_, number, params);
  }

  // Of the controller's current material and product code.
  bool current(const Kit& k) const {
    return text::rtrim(k.material) == curmater_ && text::rtrim(k.pcode) == pcode_;
  }

  // The kits with a number that `keep` takes, sorted by the listed columns but the footage.
  template <class Keep>
  std::vector<Kit> select(const std::string& fields, Keep keep) {
    const std::vector<std::string> names = field_names(fields);
    std::vector<Kit> out;
    table::WorkArea& k = korders_.area();
    for (k.goTop(); !k.eof(); k.skip()) {
      Kit kit{.kit = k.field("kit").asText(), .material = k.field("material").asText(),
              .pcode = k.field("pcode").asText(), .footage = k.field("footage").asNumber()};
      kit.key = text::rtrim(kit.kit) + "\t" + text::rtrim(kit.material) + "\t" + text::rtrim(kit.pcode);
      if (text::trim(kit.kit).empty() || !keep(kit)) continue;
      for (const std::string& n : names)
        if (std::optional<std::string> v = kit_value(n, k)) {
          kit.names.push_back(n);
          kit.values.push_back(std::move(*v));
        }
      out.push_back(std::move(kit));
    }
    std::stable_sort(out.begin(), out.end(), [](const Kit& a, const Kit& b) { return a.text(false) < b.text(false); });
    return out;
  }

  // Combines the kits agreeing on every listed column but the footage (each row shows its
  // first kit's own footage) and sends them as the controller's result list.
  void list(const QueryItem& item, const std::vector<Kit>& kits) {
    if (kits.empty()) return warn(kNoKits, {});
    std::vector<QueryRow> out;
    std::map<std::string, size_t> at;
    std::map<double, std::string> cut;  // the value texts without the footage, by id
    for (const Kit& k : kits) {
      auto [it, fresh] = at.emplace(k.text(false), out.size());
      if (fresh) {
        QueryRow r{.machine = machine_, .id = 1001.0 + static_cast<double>(out.size()), .listtype = "K",
                   .nextlist = item.nextlist, .selstring = item.fields.substr(item.fields.starts_with(":") ? 1 : 0),
                   .valstring = k.text(true), .text = item.text, .statusfilt = item.statusfilt};
        cut[r.id] = k.text(false);
        out.push_back(std::move(r));
      }
      add_row_key(out[it->second], k.key);
    }
    if (!write_query_rows(e_, out)) return warn(kNotSent, {text::trim(item.text)});
    send_query_list(e_, machine_, item.text);
    const std::vector<std::string>& names = kits.front().names;
    if (std::find(names.begin(), names.end(), "KFOOTAGE") != names.end()) replace_valstrings(e_, machine_, cut);
  }

  // The list of the menu item `nextlist` over the chosen kits of the current material and any
  // product code of the controller, built as a kit list whatever type its menu row names.
  void next_list(const QueryItem& item, const std::vector<Kit>& chosen) {
    std::optional<QueryItem> next = lists::menu_item(e_, item.nextlist);
    if (!next) return warn(kNoNextList, {});
    std::set<std::string> keys, pcodes;
    for (const Kit& k : chosen) keys.insert(k.key);
    frame::TableUse machine(e_.program, e_.session, "machine");
    if (machine.ok())
      for (machine->goTop(); !machine->eof(); machine->skip())
        if (machine->field("machine").asNumber() == machine_) pcodes.insert(text::rtrim(machine->field("pcode").asText()));
    list(*next, select(next->fields, [&](const Kit& k) {
           return keys.count(k.key) && text::rtrim(k.material) == curmater_ && pcodes.count(text::rtrim(k.pcode));
         }));
  }

  link::vycomm& e_;
  double machine_;
  frame::TableUse korders_;
  std::string curmater_, pcode_;
};

}  // namespace

void process_kit_query(link::vycomm& e, double machine, const QueryItem& item, const std::vector<QueryRow>* chosen) {
  KitQuery q(e, machine);
  if (chosen)
    q.choice(item, *chosen);
  else
    q.menu_item(item);
}

}  // namespace vy::lists
