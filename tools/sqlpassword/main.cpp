// sqlpassword: stores an SQL data-source password in vywin.ini in its sealed form.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "settings/sqlpassword.h"

namespace {

const char kUsage[] =
    "usage: sqlpassword [-f INI] KEY\n"
    "Reads a password from its input (the first line; not echoed on a terminal) and stores it\n"
    "sealed as KEY of the section \"SQL Setup\": KEY is ImportPassword, ExportPassword,\n"
    "WebPassword or CoilPassword. An empty line stores no password. The sealing key is made in\n"
    "the machine-wide store folder ($CORVANE_MACHINE_DIR, else /etc/corvane) on first use.\n"
    "\n"
    "  -f, --file INI   the INI file (default: vywin.ini in the current folder)\n"
    "  -h, --help       this text\n"
    "\n"
    "Exit status: 0 stored, 1 bad usage, 2 the password could not be stored (the message says why).\n";

// The first line of the input, read without echo when it is a terminal.
std::string read_password() {
  termios before{};
  const bool tty = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &before) == 0;
  if (tty) {
    std::fputs("Password: ", stderr);
    termios quiet = before;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  if (tty) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
    std::fputs("\n", stderr);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  std::string ini = "vywin.ini", key;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if ((a == "-f" || a == "--file") && i + 1 < argc) {
      ini = argv[++i];
    } else if (key.empty() && !a.empty() && a[0] != '-') {
      key = a;
    } else {
      std::fputs(kUsage, stderr);
      return 1;
    }
  }
  if (!vy::is_password_key(key)) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  std::string password = read_password();
  std::string why;
  const bool stored = vy::write_password(ini, key, password, &why);
  std::fill(password.begin(), password.end(), '\0');
  if (!stored) {
    std::fprintf(stderr, "sqlpassword: %s\n", why.c_str());
    return 2;
  }
  std::fprintf(stderr, "sqlpassword: %s stored in %s\n", key.c_str(), ini.c_str());
  return 0;
}
