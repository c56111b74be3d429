#include "imports/extensions.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <thread>

#include "frame/errorlog.h"
#include "imports/delimited.h"
#include "imports/importfiles.h"
#include "platform/ini/ini.h"
#include "platform/text/text.h"

namespace vy::imports {

namespace fs = std::filesystem;

OrderMacros order_macros(const std::string& datadir) {
  const std::string file = ini::resolve(datadir + "OrdMacro.ini");
  const auto get = [&](const char* key) { return ini::read(file, "OrderinMacro", key).value_or(""); };
  return {get("ImportOrder"), get("CustomImportProg"), get("Proc File"), get("Custom Proc")};
}

std::string with_order_field(const std::string& expression) {
  std::string out;
  for (size_t i = 0; i < expression.size();) {
    const char c = expression[i];
    if (c == '"' || c == '\'' || c == '[') {
      const size_t end = expression.find(c == '[' ? ']' : c, i + 1);
      const size_t stop = end == std::string::npos ? expression.size() : end + 1;
      out.append(expression, i, stop - i);
      i = stop;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < expression.size() && (std::isalnum(static_cast<unsigned char>(expression[j])) || expression[j] == '_')) ++j;
      const std::string word = expression.substr(i, j - i);
      out += text::upper(word) == "ORDER" ? "ORDER_" : word;
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

namespace {

void log_lines(const frame::Program& p, const std::string& head, frame::Lines lines) {
  const DateTime now = p.clock->now();
  frame::Lines block{head + frame::date_text(now) + " at " + frame::time_text(now), frame::version_line(p)};
  block.insert(block.end(), lines.begin(), lines.end());
  block.push_back(frame::kDashes);
  block.push_back(" ");
  frame::ErrorLog(p.datadir).append(block);
}

bool plain_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

// Waits for the child until the deadline; kills it past it. The exit code, or -1.
int wait_bounded(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);  // the converter and whatever it started
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::optional<expr::Expression> macro_expression(const frame::Program& p, const std::string& key,
                                                 const std::string& text, table::WorkArea& area) {
  if (text::trim(text).empty()) return std::nullopt;
  try {
    return expr::Expression::compileRestricted(with_order_field(text), area);
  } catch (const XbaseError& e) {
    log_lines(p, "Date of import error = ", {"The " + key + " expression of OrdMacro.ini is not used.", e.what()});
    return std::nullopt;
  }
}

std::string Extensions::converter_path(const frame::Program& p, const std::string& setting) {
  std::string name = text::trim(setting);
  if (const size_t cut = name.find_last_of("/\\"); cut != std::string::npos) name.erase(0, cut + 1);
  if (const size_t dot = name.find_last_of('.'); dot != std::string::npos) name.resize(dot);
  if (!plain_name(name)) return {};
  const std::string path = p.progdir + "importers/" + name;
  return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
}

int Extensions::run_converter(frame::Program& p, const std::string& path, const std::string& input,
                              table::WorkArea& area) {
  std::string output = input + ".rows";
  std::vector<std::string> args{path, input, output};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return kCannotOpen;
  const int code = wait_bounded(pid, timeout);
  if (code < 0) {
    log_lines(p, "Date of import error = ", {"The import converter " + path + " did not finish on " + input + "."});
    std::error_code ec;
    fs::remove(output, ec);
    return kCannotOpen;
  }
  int read = code;
  if (code == kRead) read = del2tabl(p, area, output, true, true);
  std::error_code ec;
  fs::remove(output, ec);
  return read;
}

void Extensions::note_procedures(const frame::Program& p, const OrderMacros& m) {
  if (noted_ || (text::trim(m.ProcFile).empty() && text::trim(m.CustomProc).empty())) return;
  noted_ = true;
  log_lines(p, "Date of import note = ",
            {"OrdMacro.ini names procedures (Proc File \"" + m.ProcFile + "\", Custom Proc \"" + m.CustomProc +
             "\"); this system runs no procedures from INI files."});
}

}  // namespace vy::imports
