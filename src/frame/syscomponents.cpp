/*
 * Answers the requests to register or copy system components with a "skipped" block in the log,
 * since there is nothing here to install them into. `movesysfiles` also tidies the data folder,
 * and does so only while it holds the lock from `StopRunOn`.
 */
#include "frame/syscomponents.h"

#include <filesystem>

#include "frame/markers.h"
#include "frame/tables.h"
#include "platform/nolink/nolink.h"
#include "platform/text/text.h"

namespace vy::frame {

namespace {

namespace fs = std::filesystem;

Lines skipped(const std::string& what, DateTime now) {
  return {"Skipped on this system = " + date_text(now) + " at " + time_text(now), what, kDashes, " "};
}

// Expects the name in lower case, as `tidy` passes it.
bool is_kept_icon(const std::string& name) {
  for (const char* own : {"qel6.ico", "vy100.ico", "desktop.ico"})
    if (name == own) return true;
  return false;
}

void remove_file(const fs::path& f) {
  // Lifts the read-only state first; if the removal still fails, the error is dropped and the file
  // stays.
  undoreadonly(f.string());
  std::error_code ec;
  fs::remove(f, ec);
}

void tidy(const std::string& datadir) {
  std::error_code ec;
  // The files are collected first because the loop below deletes from the folder being read.
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(datadir, ec))
    if (e.is_regular_file(ec)) files.push_back(e.path());
  const fs::path labels = fs::path(datadir) / "labelBMPs";
  for (const fs::path& f : files) {
    const std::string name = text::lower(f.filename().string());
    const std::string ext = text::lower(f.extension().string());
    // "label10.bmp" is moved to labelBMPs, "label12.bmp" is deleted. The original goes only after
    // its copy is written, so a failed copy leaves it in place.
    if (ext == ".bmp" && name.find("0.bmp") != std::string::npos) {
      // Never into a folder, or over a file, that a link stands for.
      std::string bytes;
      if (nolink::folder(labels.string(), true) == 0 && nolink::read(f.string(), bytes) == 0 &&
          nolink::replace((labels / f.filename()).string(), bytes) == 0)
        remove_file(f);
    } else if (ext == ".bmp" || ext == ".cur" || (ext == ".ico" && !is_kept_icon(name))) {
      remove_file(f);
    }
  }
}

}  // namespace

int check4regprog(const ErrorLog& log, const std::string& file, DateTime now) {
  log.append(skipped("Component registration of " + file + " (no system folder or component registry here)", now));
  return 1;
}

void movesysfiles(const Program& p, const ErrorLog& log, DateTime now) {
  auto lock = StopRunOn(p.datadir);
  if (!lock) return;
  tidy(p.datadir);
  log.append(skipped("Component copy to the system folder (no system folder here)", now));
  StopRunOff(*lock);
}

bool WFExists(const std::string& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec);
}

}  // namespace vy::frame
