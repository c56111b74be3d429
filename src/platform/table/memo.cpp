/*
 * Stores each value in a run of fixed-size blocks and reads it back by the number of its first
 * block. open takes the block size from the header, and create writes an empty header through
 * clear. write frames the value for its format and hands it to allocate, which picks the blocks,
 * writes them and then moves the next-free pointer, all under one lock. read checks the block
 * number and, where the format stores one, the length before it builds the result.
 */
#include "platform/table/memo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/expr/error.h"
#include "platform/nolink/nolink.h"
#include "platform/table/files.h"

namespace vy::table {
namespace {

constexpr size_t kHeaderSize = 512;
constexpr uint32_t kMaxValue = 64u << 20;  // bound on one memo value

uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void putBe32(char* p, uint32_t v) {
  // High byte first: 0x01020304 is stored as 01 02 03 04.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (24 - 8 * i));
}

[[noreturn]] void invalid(const std::string& path, const std::string& why) {
  throw XbaseError(err::kMemoInvalid, path, "Memo file " + path + " is missing or invalid (" + why + ")");
}

uint64_t sizeOf(int fd) {
  struct stat st {};
  fstat(fd, &st);
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace

std::unique_ptr<MemoFile> MemoFile::open(const std::string& path, Kind kind, bool readOnly) {
  int fd = ::open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) invalid(path, "cannot open");
  unsigned char h[kHeaderSize] = {};
  size_t got = readAt(fd, h, sizeof h, 0, path);
  uint32_t blockSize = 512;
  if (kind == Kind::Fpt) {
    // Big-endian at bytes 6 and 7: 00 40 means 64-byte blocks.
    blockSize = (uint32_t{h[6]} << 8) | h[7];
  } else {
    uint32_t b4 = h[20] | (uint32_t{h[21]} << 8);
    // Other values, zero among them, leave the size at 512.
    if (b4 >= 512 && b4 % 512 == 0) blockSize = b4;
  }
  // A block size of 0 would make blocksFor divide by zero. The descriptor is closed by hand
  // because no MemoFile owns it yet.
  if (got < kHeaderSize || blockSize == 0) {
    ::close(fd);
    invalid(path, "bad header");
  }
  return std::unique_ptr<MemoFile>(new MemoFile(fd, path, kind, blockSize));
}

void MemoFile::create(const std::string& path, Kind kind, int blockSize) {
  nolink::File made = nolink::fresh(path);
  if (!made) failWrite(made.error(), "Cannot create file", path, err::kCannotCreate);
  const int fd = made.release();
  // m owns the descriptor from here, so its destructor closes it even when clear throws.
  MemoFile m(fd, path, kind, kind == Kind::Fpt ? static_cast<uint32_t>(blockSize) : 512);
  m.clear();
}

MemoFile::~MemoFile() { ::close(fd_); }

void MemoFile::clear() {
  char h[kHeaderSize] = {};
  if (kind_ == Kind::Fpt) {
    // The pointer counts blocks, not bytes: with 64-byte blocks the header fills 8, so the first
    // value goes to block 8; with 1024-byte blocks it goes to block 1.
    putBe32(h, blocksFor(kHeaderSize));
    h[6] = static_cast<char>(blockSize_ >> 8);
    h[7] = static_cast<char>(blockSize_ & 0xFF);
  } else {
    uint32_t next = 1;
    std::memcpy(h, &next, 4);
    h[16] = 0x03;  // dBASE III memo
  }
  // Header first: cut short here, the file still opens, its old blocks merely unused.
  writeAt(fd_, h, sizeof h, 0, path_);
  if (ftruncate(fd_, kHeaderSize) != 0) failWrite(errno, "Cannot truncate", path_);
  // Forces the next read of a length-prefixed value to fetch the pointer again instead of relying
  // on the old limit.
  used_ = 0;
}

void MemoFile::sync() {
  syncData(fd_, path_);
}

std::string MemoFile::read(uint32_t block) {
  if (block == 0) return {};
  uint64_t size = sizeOf(fd_);
  // Widened to 64 bits before multiplying, since a large block number times the block size can
  // pass 4 GiB.
  uint64_t at = uint64_t{block} * blockSize_;
  // Block numbers that fall inside the header are refused as well as those at or after the end.
  if (at < kHeaderSize || at >= size) invalid(path_, "block " + std::to_string(block) + " out of range");
  unsigned char head[8] = {};
  readAt(fd_, head, 8, at, path_);
  uint64_t length = 0, start = at;
  bool dbaseIv = kind_ == Kind::Dbt && head[0] == 0xFF && head[1] == 0xFF && head[2] == 0x08 && head[3] == 0x00;
  if (kind_ == Kind::Fpt) {
    length = be32(head + 4);
    start = at + 8;
  } else if (dbaseIv) {
    // The stored length includes the 8 bytes of the block header: 20 means 12 bytes of text. A
    // value below 8 is read as empty.
    length = (head[4] | (uint32_t{head[5]} << 8) | (uint32_t{head[6]} << 16) | (uint32_t{head[7]} << 24));
    length = length >= 8 ? length - 8 : 0;
    start = at + 8;
  } else {
    // dBASE III: text up to the first 0x1A.
    std::string out;
    char buf[512];
    // The text may run over many blocks, so it is scanned 512 bytes at a time. Without an end mark
    // it stops at the end of the file or once kMaxValue is reached.
    for (uint64_t pos = at; pos < size && out.size() < kMaxValue; pos += sizeof buf) {
      size_t n = readAt(fd_, buf, sizeof buf, pos, path_);
      const void* end = std::memchr(buf, 0x1A, n);
      if (end) return out.append(buf, static_cast<const char*>(end) - buf);
      out.append(buf, n);
    }
    return out;
  }
  // The header is read again only when the value ends beyond the last known limit, as it does
  // after another process has added values. The file size caps the limit in case the pointer is
  // too high.
  if (start + length > used_) used_ = std::min<uint64_t>(uint64_t{nextFree()} * blockSize_, size);
  // Checked before the string is allocated, because a damaged length could otherwise ask for
  // nearly 4 GiB.
  if (length > kMaxValue || start + length > used_)
    invalid(path_, "block " + std::to_string(block) + " runs past the used part of the file");
  std::string out(length, '\0');
  readAt(fd_, out.data(), length, start, path_);
  return out;
}

uint32_t MemoFile::write(std::string_view data, bool text) {
  if (data.empty()) return 0;
  std::string block;
  if (kind_ == Kind::Fpt) {
    block.assign(8, '\0');
    putBe32(block.data(), text ? 1 : 0);
    // The length counts the data without the 8 header bytes: "abc" stores 3 and makes an 11-byte
    // block before padding.
    putBe32(block.data() + 4, static_cast<uint32_t>(data.size()));
    block.append(data);
  } else {
    block.assign(data);
    block.append("\x1A\x1A");
  }
  return allocate(block);
}

uint32_t MemoFile::nextFree() {
  unsigned char h[4] = {};
  readAt(fd_, h, 4, 0, path_);
  return kind_ == Kind::Fpt ? be32(h) : (h[0] | (uint32_t{h[1]} << 8) | (uint32_t{h[2]} << 16) | (uint32_t{h[3]} << 24));
}

uint32_t MemoFile::allocate(std::string_view block) {
  // 200 tries with 5 ms between them wait about one second before the file is reported in use.
  if (!lockWithPolicy(fd_, kLockBase, 1, LockKind::Write, LockPolicy::tries(200, std::chrono::milliseconds(5))))
    throw XbaseError(err::kFileInUseByOther, path_, "Memo file " + path_ + " is in use");
  // Releases the lock on each way out, including the throws below.
  struct Unlock {
    int fd;
    ~Unlock() { unlock(fd, kLockBase, 1); }
  } guard{fd_};
  // Must be read under the lock; otherwise two writers could take the same blocks.
  uint32_t next = nextFree();
  uint32_t first = blocksFor(kHeaderSize);
  uint64_t size = sizeOf(fd_);
  // With 64-byte blocks and a 700-byte file this is (700 + 63) / 64 = 11, and block 11 starts at
  // byte 704.
  uint64_t end = (size + blockSize_ - 1) / blockSize_;  // first block wholly beyond the file
  if (next > end) invalid(path_, "next free block " + std::to_string(next) + " lies beyond the end of the file");
  // A pointer below the first data block would let the value overwrite the header.
  if (next < first) next = first;
  if (next < end) next = static_cast<uint32_t>(end);  // a writer died after its data, before the pointer
  uint32_t used = blocksFor(block.size());
  // Added in 64 bits, since a 32-bit sum would wrap and pass the test.
  if (uint64_t{next} + used > 0xFFFFFFFF)
    throw XbaseError(err::kDiskFull, path_, "Memo file " + path_ + " is full");
  std::string padded(block);
  // Filled up to whole blocks: 70 bytes in 64-byte blocks take two blocks, 128 bytes.
  padded.resize(uint64_t{used} * blockSize_, '\0');
  writeAt(fd_, padded.data(), padded.size(), uint64_t{next} * blockSize_, path_);
  char out[4];
  uint32_t after = next + used;
  if (kind_ == Kind::Fpt) putBe32(out, after);
  else std::memcpy(out, &after, 4);
  writeAt(fd_, out, 4, 0, path_);
  return next;
}

}  // namespace vy::table
