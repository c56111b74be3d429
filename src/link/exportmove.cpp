// Step 30 of the tick: the finished production export buffers go to their destination.
//
// The move never replaces: a destination that still exists has not been collected, and a
// rename over it would lose that production. Each rename holds the buffer's lock, which the
// engines of the other comm groups take for every append. A failure is reported the first
// time and then at most every ten minutes while it lasts; a successful move ends the failure.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "frame/errorlog.h"
#include "frame/folder.h"
#include "frame/texts.h"
#include "frame/timeutil.h"
#include "link/exportbuffer.h"
#include "link/vycomm.h"
#include "settings/settings.h"

namespace vy::link {

namespace {

namespace fs = std::filesystem;
constexpr int kNoFolder = 9999;

}  // namespace

bool vycomm::move_one(const std::string& from, const std::string& to, const std::string& word) {
  const fs::path folder = fs::path(to).parent_path();
  std::error_code ec;
  const int error = fs::is_directory(folder, ec) ? rename_export_buffer(from, to) : kNoFolder;
  if (error == 0) {
    lastprodouterror = 0;
    return true;
  }
  const double now = now_minutes();
  if (lastprodouterror <= now) {
    report_move_failure(word, to, error, error == kNoFolder ? std::string() : std::strerror(error));
    lastprodouterror = now + 10;
  }
  return false;
}

void vycomm::report_move_failure(const std::string& word, const std::string& to, int error, const std::string& why) {
  display_message("Warning", frame::translatemessage(10107, {to}));
  const DateTime now = program.clock->now();
  char number[16];
  std::snprintf(number, sizeof number, "%6d", error);
  frame::ErrorLog(program.datadir)
      .append({"Date of " + word + " error = " + dateText(Date{now.jd}) + " at " + DT2CT(now),
               frame::version_line(program), "Unable to rename " + word + ".BUF file " + number, "to file: " + to,
               "Error number = " + std::to_string(error), "Error message = " + why, std::string(20, '-'), " "});
}

void vycomm::move_export_files() {
  const std::string buffer = frame::resolve(program.datadir, "ProdOut.buf");
  fs::path target = cfg.exportfile;
  if (!cfg.exportfile.empty() && target.is_relative()) target = fs::path(program.datadir) / target;
  const fs::path folder = cfg.exportfile.empty() ? fs::path(program.datadir) : target.parent_path();
  std::error_code ec;
  if (fs::exists(buffer, ec) && !cfg.exportfile.empty() && !fs::exists(target, ec))
    move_one(buffer, target.string(), "PRODOUT");

  if (settings.get("VyComm", "DualHistFormat", "F", "ini") != "T") return;
  const std::string second = frame::resolve(program.datadir, "ExpProdOut.buf");
  const fs::path del = folder / "ExpProdOut.del";
  if (fs::exists(second, ec) && !fs::exists(del, ec)) move_one(second, del.string(), "EXPPRODOUT");
}

}  // namespace vy::link
