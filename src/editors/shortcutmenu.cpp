/*
 * Collects menu rows in whatever order the form yields them, each with a numeric key, and lets one
 * stable sort fix their places. shortcut_rows takes the page frame's tabs and active page first,
 * then the form's direct members, then the fixed rows of named windows, and puts separators where
 * the thousand changes. Each action holds its own copy of the callback, so the MenuForm need not
 * outlive the menu. run_row expects an index into the finished list, separators counted.
 */
#include "editors/shortcutmenu.h"

#include <algorithm>

#include "platform/text/text.h"

namespace vy::editors {

using text::upper;
using Kind = MenuControl::Kind;

namespace {

struct Builder {
  std::vector<MenuEntry> rows;
  // Rows with equal keys stay in the order of these calls, since the later sort is stable.
  void add(int key, std::string prompt, bool disabled, std::function<void()> action) {
    rows.push_back({key, std::move(prompt), disabled, std::move(action)});
  }
};

// A control without a callback still gets a non-empty action that does nothing, so run_row returns
// true for its row.
std::function<void()> runs(const MenuControl& c, std::string argument = {}) {
  return [run = c.run, argument] {
    if (run) run(argument);
  };
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A command button on the active page.
std::string page_button_prompt(const MenuControl& b) {
  const std::string name = upper(b.name);
  const std::string caption = menu_prompt(b.caption);
  // Only a button without caption text is named from this table; form_button, in contrast, lets
  // some names override the caption.
  if (caption.empty()) {
    static const std::pair<const char*, const char*> kNamed[] = {{"COMMAND_REFRESH", "Refresh"},
                                                                 {"COMMAND_PASTE", "Paste"},
                                                                 {"COMMAND_MOVEUP", "Shift Up One"},
                                                                 {"COMMAND_MOVEDOWN", "Shift Down One"}};
    for (const auto& [n, p] : kNamed)
      if (name == n) return p;
    return "Unknown";
  }
  // "Print (all)" becomes "Print".
  if (contains(caption, "(")) return menu_prompt(b.caption, true);
  // The name supplies the prompt here: "SelectPart_No" with the caption "..." becomes "Find Part
  // No". "Select" is matched in the name's own case, "COMMAND" in upper case.
  if (contains(caption, "...") && !contains(name, "COMMAND")) {
    std::string s = b.name;
    if (size_t at = s.find("Select"); at != std::string::npos) s.replace(at, 6, "Find ");
    std::replace(s.begin(), s.end(), '_', ' ');
    return s;
  }
  if (contains(caption, "...")) return "Find File";
  return caption;
}

// A command button of the form itself: its prompt and key.
std::pair<std::string, int> form_button(const MenuControl& b) {
  const std::string name = upper(b.name);
  const std::string caption = menu_prompt(b.caption);
  std::string prompt = caption.empty() ? "Unknown" : caption;
  if (name == "COMMAND_REFRESH") prompt = "Refresh";
  else if (name == "COMMAND_MOVEUP") prompt = "Shift Up One";
  else if (name == "COMMAND_MOVEDOWN") prompt = "Shift Down One";
  // The thousand sets the group and the tab index the place in it: COMMAND_SAVE with tab index 3
  // gets 7030, another button with that index 6030. A tab index of 100 or more would carry a row
  // into a later group.
  int key = 6000;
  if (name == "COMMAND_SAVE" || name == "COMMAND_REVERT") key = 7000;
  else if (name == "COMMAND_OK" || name == "COMMAND_CLOSE" || name == "COMMAND_CANCEL") key = 8000;
  else if (name != "COMMAND_ADD" && name != "COMMAND_DELETE" && !contains(name, "COMMAND_LOCATE") &&
           name != "COMMAND_SEARCH" && contains(caption, "...") && contains(name, "COMMAND"))
    prompt = "Find File";
  return {prompt, key + 10 * b.tabindex};
}

// Pages are matched by tab index, not by position among the children. Null when no page matches;
// the menu then has the tabs but no rows of a page.
const MenuControl* active_page(const MenuControl& frame) {
  for (const MenuControl& page : frame.children)
    if (page.tabindex == frame.activepage) return &page;
  return nullptr;
}

// With base 1000 page 2 gets key 1020. A frame inside the active page passes its own key as base,
// so its tabs sort from that control's place onward.
void page_tabs(Builder& out, const MenuControl& frame, int base) {
  for (const MenuControl& page : frame.children)
    out.add(base + 10 * page.tabindex, menu_prompt(page.caption, true), !page.enabled, runs(page));
}

void active_page_rows(Builder& out, const MenuControl& page) {
  for (const MenuControl& c : page.children) {
    if (!c.visible) continue;
    const int key = 2000 + 10 * c.tabindex;
    switch (c.kind) {
      // Key 2001 puts the row ahead of controls whose tab index is 1 or more, as theirs start at
      // 2010.
      case Kind::Grid: out.add(2001, "Reorder Columns", !c.enabled, runs(c)); break;
      case Kind::PageFrame: page_tabs(out, c, key); break;
      case Kind::CommandButton:
        if (c.style == 0 && !c.norightclick) out.add(key, page_button_prompt(c), !c.enabled, runs(c));
        break;
      case Kind::CommandGroup:
        for (const MenuControl& b : c.children)
          if (b.style == 0) {
            const std::string caption = menu_prompt(b.caption);
            // The group's callback runs, told the last digit of the button's tab index: a button
            // at 13 gets key 2230 and the argument "3".
            out.add(2100 + 10 * b.tabindex, caption.empty() ? "Unknown" : caption, !b.enabled,
                    runs(c, std::to_string(b.tabindex % 10)));
          }
        break;
      case Kind::OrdersUpDown:
      case Kind::SequenceUpDown: {
        // A control without an enabled_for callback counts as enabled.
        auto live = [&c](const char* image) { return !c.enabled_for || c.enabled_for(image); };
        const bool orders = c.kind == Kind::OrdersUpDown;
        out.add(key + 1, orders ? "Resequence Orders" : "Resequence Items", !live("this.imgresequence.enabled"),
                runs(c, "Resequence"));
        if (orders) out.add(key + 2, "Relocate Orders", !live("this.imgcut.enabled"), runs(c, "Cut"));
        break;
      }
      case Kind::MultUpDown: {
        static const char* kWords[] = {"AllUp", "MultiUp", "OneUp", "OneDown", "MultiDown", "AllDown"};
        // One row for each word, in the order of the tips: at tab index 2 the keys run from 3021
        // to 3026. A missing tip leaves the prompt empty, but the row keeps its action.
        for (int i = 0; i < 6; ++i)
          out.add(3000 + 10 * c.tabindex + i + 1, i < static_cast<int>(c.tips.size()) ? c.tips[static_cast<size_t>(i)] : "",
                  false, runs(c, kWords[i]));
        break;
      }
      default: break;
    }
  }
}

// The windows whose grid row joins the font rows at 10000.
bool fixed_row_window(const std::string& name) {
  static const char* kNames[] = {"MAINPOLL", "SHIPPING_INFO_ALONE", "MAINTEST", "STATION_ALONE", "STATION_MASTER",
                                 "PART_TRACKING"};
  return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return name == n; });
}

void fixed_rows(Builder& out, const MenuForm& form, const std::string& name) {
  // Copies the form's callback together with the method and argument, so the row needs nothing
  // from `form` later.
  auto call = [&form](std::string method, std::string arg = {}) {
    return [f = form.call, method, arg] {
      if (f) f(method, arg);
    };
  };
  auto fonts = [&](int base) {
    out.add(base + 1, "Increase Font Size", false, call("incrfontsize", "1"));
    out.add(base + 2, "Decrease Font Size", false, call("incrfontsize", "-1"));
    out.add(base + 3, "Default Font Size", false, call("incrfontsize", "default"));
  };
  // The prompt names what the click will do, so it is the opposite of the present state.
  const std::string lines = form.gridlines_both ? "Remove Grid Lines" : "Add Grid Lines";
  if (name == "MAINPOLL") {
    out.add(9000, "Exit", false, call("close"));
    fonts(10000);
    out.add(10004, lines, false, call("togglegridlines", "sgrdlist"));
  } else if (name == "SHIPPING_INFO_ALONE") {
    fonts(10000);
  } else if (name == "MAINTEST") {
    // At 9500 this Exit gets a separator before it when the row above is from another thousand;
    // the exemption in shortcut_rows covers only key 9000.
    out.add(9500, "Exit", false, call("close"));
    fonts(10000);
    out.add(10004, lines, false, call("togglegridlines", "grid"));
    out.add(10005, "Toggle Grid Size", false, call("togglegridsize"));
  } else if (name == "STATION_ALONE" || name == "STATION_MASTER") {
    out.add(10001, "Refresh Lists", false, call("refreshlists"));
    fonts(11000);
  } else if (name == "PART_TRACKING") {
    out.add(9000, "Exit", false, call("close"));
    fonts(11000);
  }
  // Stands outside the chain above, so a minimised window of any name gets this row.
  if (form.minimised) out.add(10006, "Restore", false, call("restore"));
}

}  // namespace

std::string menu_prompt(const std::string& caption, bool cut) {
  std::string s;
  for (size_t i = 0; i < caption.size(); ++i) {
    // Both characters of the marker are skipped: "\<Save" gives "Save".
    if (caption.compare(i, 2, "\\<") == 0) {
      ++i;
      continue;
    }
    // A single "&" is dropped, while of a pair the first stays and the second goes: "A && B" gives
    // "A & B".
    if (caption[i] == '&' && (i + 1 == caption.size() || caption[i + 1] != '&')) continue;
    s += caption[i];
  }
  // Without a "(" find returns npos and the whole text stays.
  if (cut) s = s.substr(0, s.find('('));
  return text::trim(s);
}

std::vector<MenuEntry> shortcut_rows(const MenuForm& form) {
  Builder out;
  const std::string name = upper(form.name);
  const MenuControl* frame = nullptr;
  // PFRAME wins wherever it stands among the controls; PAGEFRAME is taken only while no frame has
  // been found.
  for (const MenuControl& c : form.controls)
    if (c.kind == Kind::PageFrame && (upper(c.name) == "PFRAME" || (!frame && upper(c.name) == "PAGEFRAME"))) frame = &c;
  if (frame) {
    page_tabs(out, *frame, 1000);
    if (const MenuControl* page = active_page(*frame)) active_page_rows(out, *page);
  }
  for (const MenuControl& c : form.controls) {
    const bool boxes = c.kind == Kind::TextBox || c.kind == Kind::ComboBox;
    // Text and combo boxes are judged by being enabled, other controls by being visible. A visible
    // but disabled button therefore still shows, as a disabled row.
    if (boxes ? !c.enabled : !c.visible) continue;
    switch (c.kind) {
      // 10000 comes just before the fixed rows that start at 10001; 6000 comes before form buttons
      // with a tab index of 1 or more.
      case Kind::Grid: out.add(fixed_row_window(name) ? 10000 : 6000, "Reorder Columns", !c.enabled, runs(c)); break;
      case Kind::CommandButton:
        if (c.style == 0 && !c.norightclick) {
          auto [prompt, key] = form_button(c);
          out.add(key, prompt, !c.enabled, runs(c));
        }
        break;
      case Kind::CheckBox:
        if (name == "MAINTEST") {
          const std::string caption = menu_prompt(c.caption);
          out.add(6000 + 10 * c.tabindex, caption.empty() ? "Unknown" : caption + "  " + c.tooltip, !c.enabled,
                  runs(c, "true"));
        }
        break;
      case Kind::TextBox:
      case Kind::ComboBox:
        // Only the box named by form.argument gives a row. A combo box passes the fixed word
        // CBOFORMAT instead of its own name.
        if (name == "EDIT_PRINT_DATA" && upper(c.name) == upper(form.argument)) {
          const std::string arg = c.kind == Kind::ComboBox ? "CBOFORMAT" : c.name;
          out.add(5000 + 10 * c.tabindex, "Reset to Default", false, [f = form.call, arg] {
            if (f) f("resetdefault", arg);
          });
        }
        break;
      default: break;
    }
  }
  fixed_rows(out, form, name);
  std::stable_sort(out.rows.begin(), out.rows.end(), [](const MenuEntry& a, const MenuEntry& b) { return a.key < b.key; });
  std::vector<MenuEntry> menu;
  for (MenuEntry& row : out.rows) {
    // Keys 1020 and 2010 differ in their thousand, so a separator goes between them, carrying the
    // key 1020 of the row before it. The first row never gets one, and 8020 followed by 9000 gets
    // none.
    if (!menu.empty() && menu.back().key / 1000 != row.key / 1000 && row.key != 9000)
      menu.push_back({menu.back().key, "\\-", true, {}});
    menu.push_back(std::move(row));
  }
  return menu;
}

bool run_row(const std::vector<MenuEntry>& rows, int index) {
  if (index < 0 || index >= static_cast<int>(rows.size())) return false;
  const MenuEntry& row = rows[static_cast<size_t>(index)];
  // The caller can pass any position the menu reports, as separators and disabled rows are refused
  // here.
  if (row.separator() || row.disabled || !row.action) return false;
  row.action();
  return true;
}

}  // namespace vy::editors
