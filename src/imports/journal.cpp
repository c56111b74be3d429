#include "imports/journal.h"

#include <unistd.h>

#include <algorithm>

#include "imports/delimited.h"
#include "imports/importfiles.h"
#include "platform/ini/ini.h"

namespace vy::imports {

namespace {

constexpr char kSeparator = '\x1f';

std::vector<std::string> split(std::string_view s, char by) {
  std::vector<std::string> out;
  for (size_t from = 0;;) {
    const size_t at = s.find(by, from);
    out.emplace_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return out;
    from = at + 1;
  }
}

}  // namespace

std::string note_of(const std::vector<std::string>& values) {
  std::string note;
  for (size_t i = 0; i < values.size(); ++i) note += (i ? std::string(1, kSeparator) : "") + values[i];
  return note;
}

std::vector<std::string> note_values(const std::string& note) { return split(note, kSeparator); }

Journal::Journal(const frame::Program& p, const std::string& name, std::vector<std::string> sides)
    : path_(ini::resolve(p.datadir + name)), sides_(std::move(sides)) {
  std::string text;
  if (!read_file(path_, text)) return;
  std::vector<long long> sizes;
  // A line cut short by the kill is the last one and ends without its line end: passed over.
  text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  for (std::string_view line : split_lines(text)) {
    if (line == ".") {
      ended_ = true;
    } else if (line.starts_with("=\t")) {
      read_.emplace_back(line.substr(2));
    } else if (line.starts_with("+\t")) {
      const std::vector<std::string> f = split(line, '\t');
      if (f.size() < 5) continue;
      applying_ = true;
      stage_ = std::stoi(f[1]);
      position_ = std::stoull(f[2]);
      sizes.clear();
      for (const std::string& s : split(f[3], ',')) sizes.push_back(s.empty() ? -1 : std::stoll(s));
      note_ = std::string(line.substr(f[0].size() + f[1].size() + f[2].size() + f[3].size() + 4));
    } else if (const size_t tab = line.find('\t'); tab != std::string_view::npos) {
      Taken t{std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))};
      if (::access(t.current.c_str(), F_OK) == 0) taken_.push_back(std::move(t));
    }
  }
  if (applying_ && !ended_)
    for (size_t i = 0; i < sides_.size() && i < sizes.size(); ++i) cut_file(sides_[i], sizes[i]);
}

Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);
}

void Journal::add(const std::string& line) {
  if (fd_ < 0) fd_ = open_append(path_);
  if (fd_ >= 0) write_all(fd_, line + "\n");
}

std::string Journal::take(frame::Program& p, const std::string& file, char prefix) {
  return RenameFile(p, file, prefix, [&](const std::string& to) { add(to + "\t" + file); });
}

Journal::Step Journal::step(int stage, size_t position) const {
  if (!applying_ || stage > stage_ || (stage == stage_ && position > position_)) return Step::Fresh;
  return stage == stage_ && position == position_ ? Step::Settle : Step::Done;
}

void Journal::begin(int stage, size_t position, const std::string& note) {
  std::string sizes;
  for (size_t i = 0; i < sides_.size(); ++i) sizes += (i ? "," : "") + std::to_string(file_size(sides_[i]));
  add("+\t" + std::to_string(stage) + "\t" + std::to_string(position) + "\t" + sizes + "\t" + note);
}

void Journal::read(const std::string& current) { add("=\t" + current); }

bool Journal::was_read(const std::string& current) const {
  return std::find(read_.begin(), read_.end(), current) != read_.end();
}

void Journal::end() { add("."); }

void Journal::clear() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::unlink(path_.c_str());
  taken_.clear();
  read_.clear();
  applying_ = ended_ = false;
}

}  // namespace vy::imports
