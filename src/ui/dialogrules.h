// What the poll-interval dialog and the about box decide, free of any window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vy::ui {

// The dialog's entry for an interval in milliseconds: whole seconds, two characters.
std::string poll_interval_entry(int interval_ms);

// The interval in milliseconds an entry asks for; nullopt for 0, empty or not a number of at
// most two digits (the dialog then shows message 10201).
std::optional<int> accepted_poll_interval(std::string_view entry);

// The registry value under `VyCommon` that says whether a program shows its about box.
std::string show_about_value(std::string_view program_word);

// The box is shown at start-up only when the value is exactly "TRUE".
bool about_at_startup(std::string_view value);

// A file version as the about box shows it: "4.2.15" reads "4.2.015"; "UNKNOWN" when empty.
std::string about_version(std::string_view file_version);

struct AboutFacts {
  std::string sysname = "CORVANE";
  std::string slversion, scversion;  // main program, communications program
  std::string variant, customer;     // `mvarver`, `mcver`
  std::string language = "ENGLISH";
  int codepage = 0;
  std::string notice;                // shown only above at least one contact line
  std::vector<std::string> contact;  // company, address, telephone, e-mail; empty ones left out
  bool odbc_installed = false;
  bool crystal_installed = false;
};

// The lines of the first and second text of the about box.
std::vector<std::string> about_lines(const AboutFacts& f);
std::vector<std::string> about_driver_lines(const AboutFacts& f);

}  // namespace vy::ui
