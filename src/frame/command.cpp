#include "frame/command.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "frame/folder.h"
#include "platform/text/text.h"

namespace vy::frame {

namespace {

struct Operation {
  const char* name;
  Channel channel;
  const char* kinds;  // one letter an argument: C text, N number, L logical; those after "|" may be left out
};

const Operation kOperations[] = {
    {"exit_tmrStatus", Channel::ControlTable, "C"},
    {"start_tmrStatus", Channel::ControlTable, "C"},
    {"initiate_schedule_to_process", Channel::ControlTable, ""},
    {"initiate_return_to_process", Channel::ControlTable, ""},
    {"initiate_recalls_to_process", Channel::ControlTable, ""},
    {"execute_code", Channel::ControlTable, "C"},
    {"cmdprintcoil.click", Channel::ControlTable, "CNC"},
    {"delete_all_materials", Channel::ControlTable, "N"},
    {"Force_Status_Timer", Channel::Service, ""},
    {"Stop_VyComm", Channel::Service, "C"},
    {"Start_VyComm", Channel::Service, "C"},
    {"clear_message_buffer", Channel::Service, "N"},
    {"add_msg_line", Channel::Service, "NCN"},
    // The list resets: one controller, or without arguments the whole comm group; no-warning.
    {"reset_query_list", Channel::ControlTable, "|NL"},
    {"reset_query_list", Channel::Service, "|NL"},
    {"reset_downtime_codes", Channel::ControlTable, "|NL"},
    {"reset_scrap_codes", Channel::ControlTable, "|NL"},
    {"reset_employee_id_codes", Channel::ControlTable, "|NL"},
    {"reset_custom_list", Channel::ControlTable, "|NL"},
    {"reset_setup_list", Channel::ControlTable, "|NL"},
    {"reset_tool_list", Channel::ControlTable, "|NL"},
    {"reset_plc_messages", Channel::ControlTable, "|NL"},
    {"reset_downtime_codes", Channel::Service, "|NL"},
    {"reset_scrap_codes", Channel::Service, "|NL"},
    {"reset_employee_id_codes", Channel::Service, "|NL"},
    {"reset_custom_list", Channel::Service, "|NL"},
    {"reset_setup_list", Channel::Service, "|NL"},
    {"reset_tool_list", Channel::Service, "|NL"},
    {"reset_plc_messages", Channel::Service, "|NL"},
    // Machine, library (the newest instance when empty), no-warning, all.
    {"update_setups", Channel::ControlTable, "N|CLL"},
    {"update_setups", Channel::Service, "N|CLL"},
};

// A reader over the text: names, punctuation, arguments; blanks between them are skipped.
class Reader {
 public:
  explicit Reader(const std::string& s) : s_(s) {}
  void blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  bool end() {
    blanks();
    return i_ == s_.size();
  }
  bool take(char c) {
    blanks();
    if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
    return false;
  }
  std::string name() {
    blanks();
    const size_t from = i_;
    while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) ++i_;
    return text::upper(s_.substr(from, i_ - from));
  }
  std::optional<Value> argument() {
    blanks();
    if (i_ >= s_.size()) return std::nullopt;
    const char c = s_[i_];
    if (c == '\'' || c == '"') {
      const size_t close = s_.find(c, i_ + 1);
      if (close == std::string::npos) return std::nullopt;
      Value v = Value::text(s_.substr(i_ + 1, close - i_ - 1));
      i_ = close + 1;
      return v;
    }
    for (const char* word : {".T.", ".F."})
      if (text::upper(s_.substr(i_, 3)) == word) {
        i_ += 3;
        return Value::logical(word[1] == 'T');
      }
    const size_t from = i_;
    if (auto n = number()) return Value::number(*n);
    i_ = from;
    return std::nullopt;
  }
  // Optional minus, digits, optional point and digits (at least one digit in all).
  std::optional<double> number() {
    blanks();
    const size_t from = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    size_t digits = 0;
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_, ++digits;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_, ++digits;
    }
    if (!digits) return std::nullopt;
    return std::stod(s_.substr(from, i_ - from));
  }
  size_t pos() const { return i_; }
  void seek(size_t p) { i_ = p; }

 private:
  const std::string& s_;
  size_t i_ = 0;
};

bool inside(const std::filesystem::path& file, const std::string& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::canonical(folder, ec);
  if (ec) return false;
  const std::string d = dir.string() + "/";
  return file.string().rfind(d, 0) == 0;
}

// An empty name (the engine's own layout) or an existing table file in one of the folders.
bool layout_file_ok(const std::string& name, const CommandFolders& folders) {
  if (name.empty()) return true;
  std::string path = name;
  for (char& c : path)
    if (c == '\\') c = '/';
  std::filesystem::path p(path);
  if (p.is_relative()) p = resolve(with_slash(folders.datadir), path);
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(p, ec);
  if (ec || !std::filesystem::is_regular_file(real, ec)) return false;
  if (text::upper(real.extension().string()) != ".DBF") return false;
  return inside(real, folders.datadir) || inside(real, folders.tempdir);
}

const Operation* find_operation(const std::string& name, Channel channel) {
  for (const Operation& op : kOperations)
    if (op.channel == channel && text::upper(op.name) == name) return &op;
  return nullptr;
}

}  // namespace

std::optional<double> label_length_assignment(const std::string& text) {
  Reader r(text);
  if (r.name() != kSelfWord || !r.take('.') || r.name() != "LABELLENGTH" || !r.take('=')) return std::nullopt;
  const auto n = r.number();
  if (!n || !r.end()) return std::nullopt;
  return n;
}

std::optional<Command> parse_command(const std::string& text, Channel channel, const CommandFolders& folders) {
  const std::string target = channel == Channel::ControlTable ? kSelfWord : "VYCOMM";
  Reader r(text);
  Command cmd;
  if (channel == Channel::Service) {
    const size_t start = r.pos();
    if (r.name() == "VYCOMM" && r.take('.') && r.name() == "DDE_RESULT" && r.take('='))
      cmd.assigns_result = true;
    else
      r.seek(start);
  }
  if (r.name() != target || !r.take('.')) return std::nullopt;
  std::string name = r.name();
  if (name == "CMDPRINTCOIL") {
    if (!r.take('.') || r.name() != "CLICK") return std::nullopt;
    name = "CMDPRINTCOIL.CLICK";
  }
  const Operation* op = find_operation(name, channel);
  if (!op) return std::nullopt;
  cmd.operation = op->name;
  if (r.take('(')) {
    if (!r.take(')')) {
      do {
        auto arg = r.argument();
        if (!arg) return std::nullopt;
        cmd.args.push_back(*arg);
      } while (r.take(','));
      if (!r.take(')')) return std::nullopt;
    }
  }
  if (!r.end()) return std::nullopt;
  std::string kinds = op->kinds;
  const size_t required = std::min(kinds.find('|'), kinds.size());
  if (required < kinds.size()) kinds.erase(required, 1);
  if (cmd.args.size() < required || cmd.args.size() > kinds.size()) return std::nullopt;
  for (size_t i = 0; i < cmd.args.size(); ++i) {
    const char t = cmd.args[i].type();
    const bool fits = kinds[i] == 'C' ? cmd.args[i].isText() : t == kinds[i];
    if (!fits) return std::nullopt;
  }
  if (cmd.operation == "execute_code" && !label_length_assignment(cmd.args[0].asText())) return std::nullopt;
  if (cmd.operation == "cmdprintcoil.click" && !layout_file_ok(text::trim(cmd.args[2].asText()), folders))
    return std::nullopt;
  return cmd;
}

}  // namespace vy::frame
