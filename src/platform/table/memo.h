// Memo files: the variable-length values of M, G and W fields, kept in blocks beside the table.
// FoxPro's .FPT (big-endian header and block headers) is read and written; dBASE's .DBT is read
// (III: text ended by 0x1A; IV: length-prefixed blocks) and written in the dBASE III form.
//
// New values always go to fresh blocks at the end, never over a stored value, so that a record
// keeps its old value until it points at the new one; pack reclaims the space left behind.
// The next-free pointer is changed under a lock of the memo file, after the data is written,
// so that several processes can add values at once and a crash loses no stored value. The
// pointer and each block's length are trusted only within the file's real size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vy::table {

class MemoFile {
 public:
  enum class Kind { Fpt, Dbt };
  // Throws 41 naming the file when it is missing or its header is invalid.
  static std::unique_ptr<MemoFile> open(const std::string& path, Kind kind, bool readOnly);
  static void create(const std::string& path, Kind kind, int blockSize = 64);
  ~MemoFile();
  MemoFile(const MemoFile&) = delete;
  MemoFile& operator=(const MemoFile&) = delete;

  const std::string& path() const { return path_; }
  uint32_t blockSize() const { return blockSize_; }
  // The value at `block`; "" for block 0. Throws 41 when the block lies outside the used part
  // of the file.
  std::string read(uint32_t block);
  // Stores a value in new blocks; returns its block (0 for ""). Throws 41 when the header's
  // next-free pointer lies beyond the file, 56 when the file is full.
  uint32_t write(std::string_view data, bool text);
  void clear();  // back to an empty file (zap)
  void sync();   // to the disk (fdatasync)

 private:
  MemoFile(int fd, std::string path, Kind kind, uint32_t blockSize)
      : fd_(fd), path_(std::move(path)), kind_(kind), blockSize_(blockSize) {}
  uint32_t allocate(std::string_view block);
  uint32_t nextFree();  // the header's next-free block
  uint32_t blocksFor(size_t bytes) const { return static_cast<uint32_t>((bytes + blockSize_ - 1) / blockSize_); }
  int fd_;
  std::string path_;
  Kind kind_;
  uint32_t blockSize_;
  uint64_t used_ = 0;  // bytes below the next-free pointer, as last read
};

}  // namespace vy::table
