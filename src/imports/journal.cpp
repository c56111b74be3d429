#include "imports/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "imports/delimited.h"
#include "imports/importfiles.h"
#include "platform/expr/format.h"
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

// The name `take` gives a file: the prefix, seven digits, ".tmp".
bool taken_name(const std::string& name, char prefix) {
  return name.size() == 12 && name[0] == prefix && name.ends_with(".tmp") &&
         std::all_of(name.begin() + 1, name.begin() + 8, [](char c) { return c >= '0' && c <= '9'; });
}

template <class N>
bool number_of(std::string_view text, N& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string note_of(const std::vector<std::string>& values) {
  std::string note;
  for (size_t i = 0; i < values.size(); ++i) note += (i ? std::string(1, kSeparator) : "") + values[i];
  return note;
}

std::vector<std::string> note_values(const std::string& note) { return split(note, kSeparator); }

std::string note_text(Date d) { return d.empty() ? std::string() : expr::dtos(d); }

Date note_date(const std::string& text) {
  int ymd = 0;
  if (text.size() != 8 || !number_of(text, ymd) || ymd <= 0) return {};
  return Date::fromYmd(ymd / 10000, ymd / 100 % 100, ymd % 100);
}

Journal::Journal(const frame::Program& p, const std::string& name, const std::string& folder, char prefix)
    : path_(ini::resolve(p.datadir + name)), prefix_(prefix) {
  const std::string folders[] = {folder.empty() ? p.datadir : folder, p.datadir};
  // A line of a take of this import: its temporary name beside the file's own, in one of its
  // folders, a plain file there. Any other line reads and removes nothing.
  const auto own_take = [&](const Taken& t) {
    const std::string at = folder_of(t.current);
    return taken_name(name_of(t.current), prefix_) && at == folder_of(t.original) &&
           std::find(std::begin(folders), std::end(folders), at) != std::end(folders) && nolink::check(t.current) == 0;
  };
  std::string text;
  if (!read_file(path_, text)) return;
  // A line cut short by the kill is the last one and ends without its line end: passed over.
  text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  // What the group in flight left counts once that group is done, and not when it was begun
  // again (by a run that took up an earlier kill).
  std::vector<std::string> left;
  for (std::string_view line : split_lines(text, true)) {
    if (line == ".") {
      ended_ = true;
    } else if (line == "-") {
      in_flight_done_ = true;
    } else if (line.starts_with("!\t")) {
      left.emplace_back(line.substr(2));
    } else if (line.starts_with("=\t")) {
      read_.emplace_back(line.substr(2));
    } else if (line.starts_with("+\t")) {
      const size_t at_position = line.find('\t', 2), at_note = line.find('\t', at_position + 1);
      int stage = 0;
      size_t position = 0;
      if (at_note == std::string_view::npos || !number_of(line.substr(2, at_position - 2), stage) ||
          !number_of(line.substr(at_position + 1, at_note - at_position - 1), position))
        continue;
      const bool further = !applying_ || stage > stage_ || (stage == stage_ && position > position_);
      for (std::string& t : left)
        if (further || in_flight_done_) remembered_.emplace_back(stage_, std::move(t));
      left.clear();
      applying_ = true;
      in_flight_done_ = false;
      stage_ = stage, position_ = position;
      note_ = std::string(line.substr(at_note + 1));
    } else if (const size_t tab = line.find('\t'); tab != std::string_view::npos) {
      Taken t{std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))};
      if (own_take(t)) taken_.push_back(std::move(t));
    }
  }
  if (in_flight_done_ || ended_)
    for (std::string& t : left) remembered_.emplace_back(stage_, std::move(t));
}

bool Journal::add(const std::string& line, Sync sync, const std::string& file) {
  if (!ok()) return false;
  if (!file_) {
    file_ = nolink::open(path_, O_WRONLY | O_CREAT | O_APPEND);
    // A link planted under the journal's name goes: the name is the run's own.
    if (file_.error() == nolink::kLink) file_ = nolink::fresh(path_, O_WRONLY | O_APPEND);
  }
  const off_t size = file_ ? ::lseek(file_.fd(), 0, SEEK_END) : 0;
  int error = nolink::write(file_, line + "\n");
  // A group past the batch's last begins the next batch.
  const bool batch = sync == Sync::WhenDue && unsynced_groups_ + 1 > groups_per_sync;
  // On the disk before the step it notes, with every line before it: a network folder may tell
  // of a full disk only here.
  if (error == 0 && (sync == Sync::Now || batch)) error = nolink::sync(file_.fd(), true);
  if (error == 0) {
    if (sync == Sync::WhenDue) unsynced_groups_ = batch ? 1 : unsynced_groups_ + 1;
    return true;
  }
  fault_ = "The import journal " + path_ + " cannot be written (" + nolink::describe(error) + "): " +
           (file.empty() ? std::string("the import stops before its next rows") : file + " is left as it is") +
           ", for a later run.";
  // Half a line would run into the next run's first one.
  if (file_ && size >= 0 && ::ftruncate(file_.fd(), size) != 0) fault_ += " Its last line is cut short.";
  return false;
}

std::string Journal::take(frame::Program& p, const std::string& file) {
  return RenameFile(p, file, prefix_, [&](const std::string& to) { return add(to + "\t" + file, Sync::Now, file); });
}

Journal::Step Journal::step(int stage, size_t position) const {
  if (!applying_ || stage > stage_ || (stage == stage_ && position > position_)) return Step::Fresh;
  return stage == stage_ && position == position_ && !in_flight_done_ ? Step::Settle : Step::Done;
}

bool Journal::begin(int stage, size_t position, const std::string& note) {
  resumed_ = step(stage, position) == Step::Settle;
  return add("+\t" + std::to_string(stage) + "\t" + std::to_string(position) + "\t" + note, Sync::WhenDue);
}

bool Journal::keep(const std::string& path, const std::string& lines) {
  if (!ok()) return false;
  if (!path.empty() && !(resumed_ && ends_with(path, lines)) && nolink::append(path, lines) != 0) return false;
  return add("-", Sync::Never);
}

void Journal::read(const std::string& current) { add("=\t" + current, Sync::Never); }

bool Journal::was_read(const std::string& current) const {
  return std::find(read_.begin(), read_.end(), current) != read_.end();
}

void Journal::remember(const std::string& text) { add("!\t" + text, Sync::Never); }

std::vector<std::string> Journal::remembered(int stage) const {
  std::vector<std::string> out;
  for (const auto& [at, text] : remembered_)
    if (at == stage) out.push_back(text);
  return out;
}

bool Journal::end() { return add(".", Sync::Now); }

void Journal::clear() {
  file_ = {};
  if (ok()) nolink::remove(path_);
  taken_.clear();
  read_.clear();
  remembered_.clear();
  applying_ = ended_ = in_flight_done_ = resumed_ = false;
}

bool keep_lines(Journal* journal, const std::string& path, const std::string& lines) {
  if (journal) return journal->keep(path, lines);
  return path.empty() || nolink::append(path, lines) == 0;
}

}  // namespace vy::imports
