#include "platform/ini/ini.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "platform/nolink/nolink.h"

namespace vy::ini {
namespace {

// Larger files are taken as damaged rather than read into memory.
constexpr off_t kMaxFileSize = 16 << 20;

std::string_view trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// One line of the file, kept byte for byte with its own line end, and the section or entry it
// declares.
struct Line {
  std::string raw;
  std::string end;    // "\r\n", "\n", or "" for a last line without one
  enum Kind { Other, Section, Entry } kind = Other;
  std::string name;   // section name or key, trimmed
  std::string value;  // entry value, trimmed, quotes removed
};

struct File {
  std::vector<Line> lines;
  std::string eol = "\r\n";  // the file's line end, given to the lines a write adds
};

Line parseLine(std::string raw, std::string end) {
  Line l;
  l.raw = std::move(raw);
  l.end = std::move(end);
  std::string_view t = trim(l.raw);
  if (t.empty() || t[0] == ';') return l;
  if (t[0] == '[') {
    size_t close = t.find(']');
    l.kind = Line::Section;
    l.name = trim(t.substr(1, close == std::string_view::npos ? t.npos : close - 1));
    return l;
  }
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return l;
  l.kind = Line::Entry;
  l.name = trim(t.substr(0, eq));
  std::string_view v = trim(t.substr(eq + 1));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  l.value = v;
  return l;
}

File parse(const std::string& text) {
  File f;
  size_t nl = text.find('\n');
  if (nl != std::string::npos && (nl == 0 || text[nl - 1] != '\r')) f.eol = "\n";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) {
      f.lines.push_back(parseLine(text.substr(pos), ""));
      break;
    }
    size_t stop = end > pos && text[end - 1] == '\r' ? end - 1 : end;
    f.lines.push_back(parseLine(text.substr(pos, stop - pos), text.substr(stop, end + 1 - stop)));
    pos = end + 1;
  }
  return f;
}

std::string serialize(const File& f) {
  std::string out;
  for (const Line& l : f.lines) out += l.raw + l.end;
  return out;
}

enum class Load { Ok, Missing, Failed };

Load loadText(const std::string& path, std::string& text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Load::Missing : Load::Failed;
  struct stat st;
  Load result = Load::Ok;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
    result = Load::Failed;
  } else {
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    if (n < 0) result = Load::Failed;
  }
  ::close(fd);
  return result;
}

// Index of the first section line matching `section`, or -1.
long findSection(const File& f, std::string_view section) {
  for (size_t i = 0; i < f.lines.size(); ++i)
    if (f.lines[i].kind == Line::Section && iequals(f.lines[i].name, section))
      return static_cast<long>(i);
  return -1;
}

// Calls fn(line index) for each entry of the section that starts at `at`.
template <class Fn>
void forEntries(const File& f, long at, Fn fn) {
  for (size_t i = static_cast<size_t>(at) + 1; i < f.lines.size(); ++i) {
    if (f.lines[i].kind == Line::Section) break;
    if (f.lines[i].kind == Line::Entry && !fn(i)) break;
  }
}

long findEntry(const File& f, long at, std::string_view key) {
  long found = -1;
  forEntries(f, at, [&](size_t i) {
    if (!iequals(f.lines[i].name, key)) return true;
    found = static_cast<long>(i);
    return false;
  });
  return found;
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

void fsyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  nolink::sync(fd, false);
  ::close(fd);
}

// Replaces `path` with `data` through a temporary file in the same folder: 0 or the errno.
int replaceFile(const std::string& path, const std::string& data, mode_t mode) {
  std::string tmp = path + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return errno;
  nolink::File f(fd, 0);
  int error = ::fchmod(fd, mode) == 0 ? nolink::write(f, data) : errno;
  if (error == 0) error = nolink::sync(fd, false);
  const int closed = f.close();
  if (error == 0) error = closed;
  if (error == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(tmp.c_str());
    return error;
  }
  // The file is in place whatever the folder's sync says.
  fsyncFolder(folderOf(path));
  return 0;
}

// Holds an exclusive lock on the file's companion lock file while it lives; the data file
// itself is renamed over, so it cannot carry the lock.
class WriteLock {
 public:
  explicit WriteLock(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string lock = slash == std::string::npos
                           ? "." + path + ".lock"
                           : path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".lock";
    nolink::File f = nolink::open(lock, O_RDWR | O_CREAT);
    error_ = f.error();
    fd_ = f.release();
    if (fd_ < 0) return;
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    int rc;
    while ((rc = ::fcntl(fd_, F_OFD_SETLKW, &fl)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      error_ = errno;
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~WriteLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  bool held() const { return fd_ >= 0; }
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

bool breaksLine(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

File loadOrEmpty(const std::string& path) {
  std::string text;
  return loadText(resolve(path), text) == Load::Ok ? parse(text) : File{};
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string resolve(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return path;
  size_t slash = path.rfind('/');
  std::string folder = folderOf(path);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return path;
  std::string found = path;
  while (dirent* e = ::readdir(dir)) {
    if (iequals(e->d_name, name)) {
      found = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + e->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

std::optional<std::string> read(const std::string& path, std::string_view section,
                                std::string_view key) {
  File f = loadOrEmpty(path);
  long at = findSection(f, section);
  if (at < 0) return std::nullopt;
  long e = findEntry(f, at, key);
  if (e < 0) return std::nullopt;
  return f.lines[static_cast<size_t>(e)].value;
}

namespace {

// Names are read back trimmed, so one with blanks around it could never be found again (each
// write would add another section or key): refused.
bool validNames(std::string_view section, std::string_view key) {
  return !breaksLine(section) && !breaksLine(key) && section.find(']') == std::string_view::npos &&
         trim(section).size() == section.size() && key.find('=') == std::string_view::npos &&
         trim(key).size() == key.size() &&
         (key.empty() || (key[0] != '[' && key[0] != ';'));
}

// False with errno saying why, as a system call tells its failure.
bool succeeded(int error) {
  if (error != 0) errno = error;
  return error == 0;
}

// Loads the file under its write lock, lets `change` edit it, and replaces the file when
// `change` says so. A file that exists but cannot be read is left alone.
template <class Change>
bool update(const std::string& path, Change change) {
  WriteLock lock(path);
  if (!lock.held()) return succeeded(lock.error());
  std::string target = resolve(path);
  std::string text;
  Load load = loadText(target, text);
  if (load == Load::Failed) return succeeded(EIO);
  struct stat st;
  mode_t mode = load == Load::Ok && ::stat(target.c_str(), &st) == 0 ? st.st_mode & 07777 : 0644;
  File f = parse(text);
  if (!change(f)) return true;
  return succeeded(replaceFile(target, serialize(f), mode));
}

// Adds a line before line `at` (or at the end), ending it as the file's lines end; a last line
// that had no line end gets one first.
void insertLine(File& f, size_t at, std::string raw) {
  if (at == f.lines.size() && at > 0 && f.lines.back().end.empty()) f.lines.back().end = f.eol;
  f.lines.insert(f.lines.begin() + static_cast<long>(at), parseLine(std::move(raw), f.eol));
}

void appendLine(File& f, std::string raw) { insertLine(f, f.lines.size(), std::move(raw)); }

}  // namespace

bool write(const std::string& path, std::string_view section, std::string_view key,
           std::string_view value) {
  if (!validNames(section, key) || breaksLine(value)) return succeeded(EINVAL);
  std::string entry = std::string(key) + "=" + std::string(value);
  return update(path, [&](File& f) {
    long at = findSection(f, section);
    if (at < 0) {
      appendLine(f, "[" + std::string(section) + "]");
      appendLine(f, entry);
    } else if (long e = findEntry(f, at, key); e >= 0) {
      Line& line = f.lines[static_cast<size_t>(e)];
      line = parseLine(entry, line.end);
    } else {
      // After the section's last entry, so blank lines and comments before the next stay.
      size_t insert = static_cast<size_t>(at) + 1;
      forEntries(f, at, [&](size_t i) {
        insert = i + 1;
        return true;
      });
      insertLine(f, insert, entry);
    }
    return true;
  });
}

bool addSection(const std::string& path, std::string_view section) {
  if (!validNames(section, "")) return succeeded(EINVAL);
  return update(path, [&](File& f) {
    if (findSection(f, section) >= 0) return false;
    appendLine(f, "[" + std::string(section) + "]");
    return true;
  });
}

std::vector<std::string> sectionNames(const std::string& path) {
  std::vector<std::string> names;
  for (const Line& l : loadOrEmpty(path).lines)
    if (l.kind == Line::Section) names.push_back(l.name);
  return names;
}

std::vector<std::string> sectionLines(const std::string& path, std::string_view section) {
  File f = loadOrEmpty(path);
  std::vector<std::string> lines;
  long at = findSection(f, section);
  if (at >= 0)
    forEntries(f, at, [&](size_t i) {
      lines.push_back(f.lines[i].name + "=" + f.lines[i].value);
      return true;
    });
  return lines;
}

bool readable(const std::string& path) {
  std::string text;
  return loadText(resolve(path), text) != Load::Failed;
}

}  // namespace vy::ini
