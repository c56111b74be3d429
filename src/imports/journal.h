// The journal of an import run: the files it has taken and how far it has applied them, so
// that a run cut short (a killed process) is taken up by the next one, which applies each row
// once.
//
// A run takes its files by renaming them to a temporary name in their folder; the file stays
// there until every row of it is applied, then it is deleted. The journal, one file in the data
// folder, lists each file before its rename ("<temporary>\t<original>"), so no file ever lies
// under a temporary name that nothing lists. "=\t<temporary>" says a file is read and its
// refused lines told. Before each group of rows the run writes where it is
// ("+\t<stage>\t<position>\t<note>": every group before it is applied) with what the group will
// need to be finished if it is cut short (its note, the state before it). "-" says the group
// last begun is done by leaving its rows in a retry or error file. "!\t<text>" is something
// the group last begun leaves for the run's end (a row of its error file). "." says every row
// is applied and the files are being disposed of. The journal goes when the run is over.
//
// A run that finds a journal reads the same files again in the same order (and no others, once
// the killed run had begun to apply), passes over the groups already applied, and finishes the
// group that was in flight from its note. Anyone may write the data folder, so a listed file is
// taken up only when it is such a temporary name beside its own name, in the import's folder
// or the data folder, and a plain file (no link) stands there. The journal, like the retry and
// error files, is never read or written through a link.
//
// A sync costs a plant's disk milliseconds, so one covers many lines: a take, the run's end and
// the first group of every batch of `groups_per_sync` are on the disk before their step goes on
// (a network folder may tell of a full disk or a quota only there); the lines between are
// written as they come, which is all a kill needs.
//
// A line the journal cannot write (a full disk, a folder in its place, a sync that fails) is cut
// back to the last whole line, and the run goes no further: the file it was taking stays under
// its own name, the group it was about to begin is not applied, nothing more is written, and
// the journal stays as a kill there would have left it, for the next run to take up.
#pragma once

#include <string>
#include <vector>

#include "frame/program.h"
#include "platform/expr/value.h"
#include "platform/nolink/nolink.h"

namespace vy::imports {

class Journal {
 public:
  struct Taken {
    std::string current, original;  // its temporary name, and the name it had
  };
  enum class Step { Done, Settle, Fresh };

  // The journal of the data folder's file `name`, of an import that takes its files from
  // `folder` ("" the data folder) under names that begin with `prefix`; what a killed run left
  // in it is read now.
  Journal(const frame::Program& p, const std::string& name, const std::string& folder = {}, char prefix = 'O');
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // What a killed run left: its files still under their temporary names, in the order taken;
  // whether it had begun to apply (the run then reads those files alone), and whether it had
  // applied everything.
  const std::vector<Taken>& taken() const { return taken_; }
  bool applying() const { return applying_; }
  bool ended() const { return ended_; }

  // Gives the file its temporary name (the prefix, 7 digits, ".tmp", in its folder), listed
  // first; the new name, or "" after an Error.txt block when it cannot be renamed, or "" with
  // the file untouched when it cannot be listed.
  std::string take(frame::Program& p, const std::string& file);

  // What the run does with group `position` of `stage` (stages in the order the run applies
  // them): applied before the kill, the group in flight (finish it from `note()`), or new.
  Step step(int stage, size_t position) const;
  const std::string& note() const { return note_; }
  // The file's lines are read and its refused lines told (so a run taking it up again does
  // not tell them twice).
  void read(const std::string& current);
  bool was_read(const std::string& current) const;
  // The group at `position` is about to be applied; every group before it is. False when it
  // must not be: the journal could not note it.
  [[nodiscard]] bool begin(int stage, size_t position, const std::string& note = {});
  // The group last begun is done by appending `lines` to the side file `path` (a retry or an
  // error file; "" none); false when they could not be written. The group in flight before a
  // kill, begun again, appends nothing when its lines already end the file (the kill came
  // between the two writes).
  bool keep(const std::string& path, const std::string& lines);
  // What the group last begun leaves for the run's end; a run taking it up gets back what the
  // groups of `stage` applied before the kill left (the group in flight leaves it again).
  void remember(const std::string& text);
  std::vector<std::string> remembered(int stage) const;
  // Every row is applied; the files are disposed of next, unless it could not be noted (false).
  [[nodiscard]] bool end();
  // The run is over; a journal that could not be written stays for the next run.
  void clear();

  // Whether every line so far was written; else why not (the run stops where it is).
  bool ok() const { return fault_.empty(); }
  const std::string& fault() const { return fault_; }

  const std::string& path() const { return path_; }

  // How many groups one sync covers (a test's seam; 1 syncs every group).
  static inline size_t groups_per_sync = 1024;

 private:
  enum class Sync { Now, WhenDue, Never };
  bool add(const std::string& line, Sync sync, const std::string& file = {});

  std::string path_;
  char prefix_;
  std::vector<Taken> taken_;
  std::vector<std::string> read_;
  bool applying_ = false, ended_ = false;
  // The group in flight when the run was cut short, and whether it was done all the same.
  int stage_ = 0;
  size_t position_ = 0;
  bool in_flight_done_ = false;
  bool resumed_ = false;  // the group last begun is that group, begun again
  std::string note_;
  std::string fault_;
  std::vector<std::pair<int, std::string>> remembered_;  // of the groups applied, by stage
  nolink::File file_;
  size_t unsynced_groups_ = groups_per_sync;  // begun since the last sync: the first is due
};

// `journal->keep`, or without a journal (rows from SQL) the lines appended.
bool keep_lines(Journal* journal, const std::string& path, const std::string& lines);

// A note of several values (none holding a tab or a line end), and its values back.
std::string note_of(const std::vector<std::string>& values);
std::vector<std::string> note_values(const std::string& note);
// When a group created its order: the date and time its "I" history row carries, kept in the
// group's note.
struct Created {
  Date date;
  std::string time;
};

// A date as a note's value ("yyyymmdd", "" when empty), and back (empty when it is none).
std::string note_text(Date d);
Date note_date(const std::string& text);

}  // namespace vy::imports
