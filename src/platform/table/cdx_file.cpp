#include "platform/table/cdx_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <endian.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "platform/expr/error.h"
#include "platform/nolink/nolink.h"
#include "platform/table/files.h"

namespace vy::table {
namespace {

// The lock byte: far beyond any data an index file holds; beside it the byte of changes in flight.
constexpr off_t kLockByte = 0x7FFFFFFE;
constexpr off_t kFlightByte = kLockByte - 1;
// Beyond this many cached nodes a step starts without the cached leaves; the inner nodes stay,
// so a seek in a large tag reads one page at most.
constexpr size_t kMaxCachedNodes = 1 << 15;

std::string sysText() { return std::strerror(errno); }

}  // namespace

// Counts forks, so that a child notices it shares its parent's descriptors (and with them
// the parent's locks, which would then exclude nothing between the two).
namespace {
std::atomic<unsigned> forks{0};
}

CdxFile::CdxFile(const std::string& path, bool readOnly, bool create)
    : path_(path), readOnly_(readOnly) {
  static std::once_flag registered;
  std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, [] { ++forks; }); });
  openFile(create);
}

CdxFile::~CdxFile() { closeFile(); }

void CdxFile::openFile(bool create) {
  forkSeen_ = forks.load();
  if (create) {
    // Made, or cut in place so that others holding it see the new one; never through a link.
    nolink::File f = nolink::open(path_, O_RDWR | O_CREAT);
    errno = f.error();
    fd_ = f.release();
  } else {
    fd_ = ::open(path_.c_str(), (readOnly_ ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  }
  if (fd_ < 0 && create) failWrite(errno, "Cannot open index file", path_, err::kCannotCreate);
  if (fd_ < 0) {
    const int code = errno == ENOENT ? err::kFileMissing : errno == EACCES ? err::kAccessDenied : err::kReadError;
    throw XbaseError(code, path_, "Cannot open index file " + path_ + ": " + sysText());
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || (!create && st.st_size < off_t(hdr::kSize))) {
    closeFile();
    throw XbaseError(err::kIndexMismatch, path_, "Index file " + path_ + " is damaged or not an index");
  }
  // Only a new file is that short here. Its header's blocks are taken before it is mapped: a
  // store into a hole of a full disk would end the process by a signal instead of failing here.
  if (st.st_size < off_t(hdr::kSize)) {
    if (const int rc = ::posix_fallocate(fd_, 0, hdr::kSize); rc != 0) {
      closeFile();
      // An empty file would read as a damaged index from now on.
      if (st.st_size == 0) ::unlink(path_.c_str());
      failWrite(rc, "Cannot create", path_, err::kCannotCreate);
    }
  }
  void* m = ::mmap(nullptr, hdr::kSize, readOnly_ ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (m == MAP_FAILED) {
    closeFile();
    throw XbaseError(err::kReadError, path_, "Cannot map index file " + path_ + ": " + sysText());
  }
  map_ = static_cast<unsigned char*>(m);
}

void CdxFile::closeFile() {
  if (map_) ::munmap(map_, hdr::kSize);
  if (fd_ >= 0) ::close(fd_);
  map_ = nullptr;
  fd_ = -1;
}

void CdxFile::afterFork() {
  if (forks.load(std::memory_order_relaxed) == forkSeen_) return;
  closeFile();
  openFile(false);
  dropCache();
}

void CdxFile::damaged(const std::string& what) const {
  throw XbaseError(err::kIndexMismatch, path_, "Index file " + path_ + " is damaged: " + what);
}

void CdxFile::lock(short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockByte;
  fl.l_len = 1;
  while (::fcntl(fd_, F_OFD_SETLKW, &fl) != 0) {
    if (errno != EINTR) throw XbaseError(err::kReadError, path_, "Cannot lock " + path_ + ": " + sysText());
  }
  locked_ = type != F_UNLCK;
}

void CdxFile::unlock() {
  if (locked_) lock(F_UNLCK);
}

void CdxFile::lockShared() {
  if (!locked_) lock(F_RDLCK);
}

uint32_t* CdxFile::counter() const { return reinterpret_cast<uint32_t*>(map_ + hdr::kVersion); }

uint32_t CdxFile::mappedVersion() const { return le32toh(__atomic_load_n(counter(), __ATOMIC_ACQUIRE)); }

void CdxFile::dropCache() {
  nodes_.clear();
  packedPages_.clear();
  ++packedDrops_;
  headers_.clear();
  cacheValid_ = false;
}

void CdxFile::sync() {
  uint32_t v = mappedVersion();
  if (!cacheValid_ || v != version_) {
    dropCache();
    version_ = v;
    cacheValid_ = true;
  } else if (nodes_.size() > kMaxCachedNodes) {
    std::erase_if(nodes_, [](const auto& entry) { return entry.second.node.leaf(); });
    packedPages_.clear();
    ++packedDrops_;
    if (nodes_.size() > kMaxCachedNodes / 2) dropCache(), cacheValid_ = true;
  }
}

void CdxFile::beginRead() {
  if (!locked_) afterFork();
  if (!locked_ && (!cacheValid_ || mappedVersion() != version_)) lockShared();
  if (locked_) sync();
  ++depth_;
}

void CdxFile::beginWrite() {
  if (readOnly_) throw XbaseError(err::kReadOnly, path_, "Index file " + path_ + " is read-only");
  if (depth_ > 0) throw std::logic_error("nested index write");
  afterFork();
  lock(F_WRLCK);
  ++depth_;
  writing_ = true;
  size_ = 0;
  sync();
}

void CdxFile::abortWrite() {
  fresh_.clear();
  dirtyNodes_.clear();
  dirtyHeaders_.clear();
  freed_.clear();
  dropCache();
  writing_ = false;
  --depth_;
  unlock();
}

void CdxFile::endStep(bool wrote) {
  if (wrote) {
    try {
      flush();
    } catch (...) {
      abortWrite();
      throw;
    }
    writing_ = false;
  }
  --depth_;
  unlock();
}

void CdxFile::checkOffset(uint32_t off, uint32_t len) const {
  if (off % kPageSize != 0 || off < hdr::kSize || off > 0xFFFFFFFF - len)
    damaged("page pointer " + std::to_string(off) + " out of range");
}

void CdxFile::fetch(uint32_t off, uint32_t len, unsigned char* out) {
  if (!locked_) {
    lock(F_RDLCK);
    if (mappedVersion() != version_) {
      dropCache();
      version_ = mappedVersion();
      cacheValid_ = true;
      throw Stale{};
    }
  }
  ssize_t n;
  do n = ::pread(fd_, out, len, off);
  while (n < 0 && errno == EINTR);
  if (n < 0) throw XbaseError(err::kReadError, path_, "Cannot read " + path_ + ": " + sysText());
  if (size_t(n) != len) damaged("page " + std::to_string(off) + " beyond the end of the file");
}

const Node& CdxFile::node(uint32_t off, const KeyShape& shape) {
  auto it = nodes_.find(off);
  if (it != nodes_.end()) {
    if (it->second.shape.length != shape.length || it->second.shape.pad != shape.pad)
      damaged("page " + std::to_string(off) + " belongs to two trees");
    return it->second.node;
  }
  checkOffset(off, kPageSize);
  unsigned char page[kPageSize];
  fetch(off, kPageSize, page);
  try {
    return nodes_.emplace(off, Cached{decodeNode(page, shape), shape, nullptr}).first->second.node;
  } catch (const std::runtime_error& e) {
    damaged(std::string(e.what()) + " at page " + std::to_string(off));
  }
}

Node& CdxFile::editNode(uint32_t off, const KeyShape& shape) {
  node(off, shape);
  dirtyNodes_[off] = shape;
  unpack(off);
  return nodes_[off].node;
}

void CdxFile::putNode(uint32_t off, Node n, const KeyShape& shape) {
  unpack(off);
  nodes_[off] = Cached{std::move(n), shape, nullptr};
  dirtyNodes_[off] = shape;
}

const PackedPage* CdxFile::packed(uint32_t off, const KeyShape& shape) {
  const uint32_t page = off / kPageSize;
  if (page < packedPages_.size() && packedPages_[page] && packedPages_[page]->packedFor(shape))
    return packedPages_[page];
  node(off, shape);
  // A page changed in this write may still be changing: it is searched as a node.
  if (writing_ && dirtyNodes_.count(off)) return nullptr;
  Cached& c = nodes_.find(off)->second;
  if (!c.packed) c.packed = PackedPage::pack(c.node, shape);
  if (c.packed && off % kPageSize == 0) {
    if (page >= packedPages_.size()) packedPages_.resize(page + 1);
    packedPages_[page] = c.packed.get();
  }
  return c.packed.get();
}

const PackedPage* CdxFile::packedChild(const PackedPage& parent, int i, const KeyShape& shape) {
  if (const PackedPage* known = parent.knownChild(i, packedDrops_)) return known;
  const PackedPage* child = packed(parent.child(i), shape);
  if (child) parent.rememberChild(i, child, packedDrops_);
  return child;
}

void CdxFile::unpack(uint32_t off) {
  ++packedDrops_;
  const uint32_t page = off / kPageSize;
  if (page < packedPages_.size()) packedPages_[page] = nullptr;
  if (auto it = nodes_.find(off); it != nodes_.end()) it->second.packed.reset();
}

const unsigned char* CdxFile::header(uint32_t off) {
  auto it = headers_.find(off);
  if (it != headers_.end()) return it->second.data();
  if (off != 0) checkOffset(off, hdr::kSize);
  Page page(hdr::kSize);
  fetch(off, hdr::kSize, page.data());
  return headers_.emplace(off, std::move(page)).first->second.data();
}

unsigned char* CdxFile::editHeader(uint32_t off) {
  header(off);
  dirtyHeaders_[off] = true;
  return headers_[off].data();
}

void CdxFile::putHeader(uint32_t off, const unsigned char* bytes) {
  headers_[off].assign(bytes, bytes + hdr::kSize);
  dirtyHeaders_[off] = true;
}

void CdxFile::truncate() {
  // To the file header, not to nothing: other processes keep it mapped.
  if (::ftruncate(fd_, hdr::kSize) != 0)
    throw XbaseError(err::kCannotCreate, path_, "Cannot create " + path_ + ": " + sysText());
  dropCache();
  cacheValid_ = true;
  size_ = 0;
}

uint32_t CdxFile::fileSize() {
  if (writing_ && size_ != 0) return size_;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw XbaseError(err::kReadError, path_, "Cannot stat " + path_);
  if (st.st_size > off_t(0xFFFFFFFF) - 2 * off_t(kPageSize)) damaged("file too large");
  uint32_t size = uint32_t(st.st_size + kPageSize - 1) / kPageSize * kPageSize;
  if (writing_) size_ = size;
  return size;
}

// Other engines end the free list with 0 where the published layout has -1; page 0 is the
// file header, never a free page, so both mean "none".
uint32_t CdxFile::freeLink(uint32_t link) { return link == 0 ? kNoPage : link; }

uint32_t CdxFile::freeHead() { return freeLink(get32(header(0) + hdr::kFreeList)); }

uint32_t CdxFile::allocPage() {
  uint32_t head = freeHead();
  if (head == kNoPage) {
    uint32_t off = fileSize();
    size_ = off + kPageSize;
    fresh_.insert(off);
    return off;
  }
  uint32_t next;
  if (auto it = freed_.find(head); it != freed_.end()) {
    next = it->second;
    freed_.erase(it);
  } else {
    checkOffset(head, kPageSize);
    unsigned char b[4];
    fetch(head, 4, b);
    next = freeLink(get32(b));
  }
  put32(editHeader(0) + hdr::kFreeList, next);
  fresh_.insert(head);
  return head;
}

void CdxFile::dropFreeList() {
  freed_.clear();
  put32(editHeader(0) + hdr::kFreeList, kNoPage);
}

uint32_t CdxFile::allocHeader() {
  uint32_t off = fileSize();
  size_ = off + hdr::kSize;
  fresh_.insert(off);
  fresh_.insert(off + kPageSize);
  return off;
}

void CdxFile::freePage(uint32_t off) {
  unpack(off);
  nodes_.erase(off);
  dirtyNodes_.erase(off);
  headers_.erase(off);
  dirtyHeaders_.erase(off);
  freed_[off] = freeHead();
  put32(editHeader(0) + hdr::kFreeList, off);
}

std::vector<uint32_t> CdxFile::freeList() {
  std::vector<uint32_t> pages;
  uint32_t limit = fileSize() / kPageSize;
  for (uint32_t p = freeHead(); p != kNoPage;) {
    if (pages.size() > limit) damaged("free list loops");
    checkOffset(p, kPageSize);
    pages.push_back(p);
    unsigned char b[4];
    fetch(p, 4, b);
    p = freeLink(get32(b));
  }
  return pages;
}

void CdxFile::writeAll(const struct iovec* iov, int count, uint32_t off) {
  size_t want = 0;
  for (int i = 0; i < count; ++i) want += iov[i].iov_len;
  ssize_t n;
  do n = ::pwritev(fd_, iov, count, off);
  while (n < 0 && errno == EINTR);
  if (n == ssize_t(want)) return;
  if (n < 0) failWrite(errno, "Cannot write index file", path_);
  // Cut short (a file-size limit, a disk filling up): the rest until it is written or fails.
  uint64_t pos = off;
  size_t skip = size_t(n);
  for (int i = 0; i < count; ++i) {
    size_t len = iov[i].iov_len;
    if (skip < len) writeAt(fd_, static_cast<const char*>(iov[i].iov_base) + skip, len - skip, pos + skip, path_);
    skip = skip < len ? 0 : skip - len;
    pos += len;
  }
}

void CdxFile::flush() {
  if (dirtyNodes_.empty() && dirtyHeaders_.empty() && freed_.empty()) return;
  bool fileHeader = dirtyHeaders_.count(0) != 0;
  if (fileHeader) put32(editHeader(0) + hdr::kVersion, version_);
  // Pages by what a write cut short would leave: pages no tree refers to yet, then pages in
  // place, then freed pages. The file header, with the change counter, goes last.
  std::map<uint32_t, const unsigned char*> fresh, placed, freed;
  auto placeOf = [&](uint32_t off) -> std::map<uint32_t, const unsigned char*>& {
    return fresh_.count(off) ? fresh : placed;
  };
  std::vector<unsigned char> buf((dirtyNodes_.size() + freed_.size()) * kPageSize, 0);
  unsigned char* next = buf.data();
  for (auto& [off, shape] : dirtyNodes_) {
    encodeNode(nodes_.at(off).node, shape, next);
    placeOf(off)[off] = next;
    next += kPageSize;
  }
  for (auto& [off, link] : freed_) {
    put32(next, link);
    freed[off] = next;
    next += kPageSize;
  }
  for (auto& [off, _] : dirtyHeaders_) {
    if (off == 0) continue;
    const unsigned char* h = headers_.at(off).data();
    placeOf(off)[off] = h;
    placeOf(off + kPageSize)[off + kPageSize] = h + kPageSize;
  }
  uint64_t end = 0;
  for (auto* pages : {&fresh, &placed, &freed})
    if (!pages->empty()) end = std::max<uint64_t>(end, pages->rbegin()->first + uint64_t{kPageSize});
  if (size_ != 0) reserve(end);
  ++flushes_;
  writePages(fresh);
  writePages(placed);
  writePages(freed);
  if (fileHeader) {
    // Through the mapping, leaving the counter and the count of changes in flight alone:
    // those change only by their own atomic stores.
    const unsigned char* h = headers_.at(0).data();
    std::memcpy(map_, h, hdr::kVersion);
    std::memcpy(map_ + hdr::kVersion + 4, h + hdr::kVersion + 4, hdr::kInFlight - hdr::kVersion - 4);
    static_assert(hdr::kInFlight + 4 == hdr::kSize, "the count in flight ends the header");
  }
  // The counter changes last and only here, in one aligned store through the shared mapping,
  // so that no reader ever sees half of it.
  __atomic_store_n(counter(), htole32(version_ + 1), __ATOMIC_RELEASE);
  put32(const_cast<unsigned char*>(header(0)) + hdr::kVersion, version_ + 1);
  ++version_;
  fresh_.clear();
  dirtyNodes_.clear();
  dirtyHeaders_.clear();
  freed_.clear();
}

// Space for pages beyond the end of the file, so that a full disk fails the flush before any
// page that points at them is written.
void CdxFile::reserve(uint64_t end) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw XbaseError(err::kReadError, path_, "Cannot stat " + path_);
  if (end <= uint64_t(st.st_size)) return;
  int rc = ::posix_fallocate(fd_, st.st_size, off_t(end - uint64_t(st.st_size)));
  if (rc == 0) return;
  failWrite(rc, "Cannot write index file", path_);
}

void CdxFile::writePages(const std::map<uint32_t, const unsigned char*>& pages) {
  std::vector<struct iovec> run;
  uint32_t runStart = 0;
  auto emit = [&] {
    if (!run.empty()) writeAll(run.data(), int(run.size()), runStart);
    run.clear();
  };
  for (auto& [off, page] : pages) {
    if (run.empty() || off != runStart + run.size() * kPageSize || run.size() == 512) {
      emit();
      runStart = off;
    }
    run.push_back({const_cast<unsigned char*>(page), kPageSize});
  }
  emit();
}

bool CdxFile::tryLockFlight(short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kFlightByte;
  fl.l_len = 1;
  while (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
    if (errno == EAGAIN || errno == EACCES) return false;
    if (errno != EINTR) throw XbaseError(err::kReadError, path_, "Cannot lock " + path_ + ": " + sysText());
  }
  return true;
}

void CdxFile::lockFlight(short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kFlightByte;
  fl.l_len = 1;
  while (::fcntl(fd_, F_OFD_SETLKW, &fl) != 0) {
    if (errno != EINTR) throw XbaseError(err::kReadError, path_, "Cannot lock " + path_ + ": " + sysText());
  }
}

uint32_t* CdxFile::inFlight() const { return reinterpret_cast<uint32_t*>(map_ + hdr::kInFlight); }

bool CdxFile::enterChange(bool sole) {
  if (readOnly_) throw XbaseError(err::kReadOnly, path_, "Index file " + path_ + " is read-only");
  afterFork();
  // Taken exclusively when free (the common case: one call, and the only moment a dead
  // writer's mark can be told from a live one's); else shared beside the others in flight,
  // a wait that ends only with another's rebuild.
  bool exclusive = tryLockFlight(F_WRLCK);
  if (!exclusive) lockFlight(sole ? F_WRLCK : F_RDLCK);
  flightLocked_ = true;
  if ((exclusive || sole) && __atomic_load_n(inFlight(), __ATOMIC_ACQUIRE) != 0) return true;
  __atomic_add_fetch(inFlight(), 1, __ATOMIC_ACQ_REL);
  return false;
}

bool CdxFile::deadWriter() {
  if (__atomic_load_n(inFlight(), __ATOMIC_ACQUIRE) == 0) return false;
  if (readOnly_ || flightLocked_) return true;
  if (!tryLockFlight(F_WRLCK)) return false;
  flightLocked_ = true;
  bool dead = __atomic_load_n(inFlight(), __ATOMIC_ACQUIRE) != 0;
  leaveChange(false);
  return dead;
}

void CdxFile::repaired() { __atomic_store_n(inFlight(), 1, __ATOMIC_RELEASE); }

void CdxFile::leaveChange(bool finished) {
  if (!flightLocked_) return;
  if (finished) __atomic_sub_fetch(inFlight(), 1, __ATOMIC_ACQ_REL);
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kFlightByte;
  fl.l_len = 1;
  ::fcntl(fd_, F_OFD_SETLK, &fl);
  flightLocked_ = false;
}

}  // namespace vy::table
