// Memo files: the variable-length values of M, G and W fields, kept in blocks beside the table.
// FoxPro's .FPT (big-endian header and block headers) is read and written; dBASE's .DBT is read
// (III: text ended by 0x1A; IV: length-prefixed blocks) and written in the dBASE III form.
//
// New values go to fresh blocks at the end, or back into their old blocks when they fit.
// The next-free pointer is changed under a lock of the memo file, after the data is written,
// so that several processes can add values at once and a crash loses no stored value.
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
  // The value at `block`; "" for block 0. Throws 41 when the block lies outside the file.
  std::string read(uint32_t block);
  // Stores a value, reusing `oldBlock` when it fits; returns its block (0 for "").
  uint32_t write(std::string_view data, uint32_t oldBlock, bool text);
  void clear();  // back to an empty file (zap)

 private:
  MemoFile(int fd, std::string path, Kind kind, uint32_t blockSize)
      : fd_(fd), path_(std::move(path)), kind_(kind), blockSize_(blockSize) {}
  uint32_t allocate(std::string_view block);
  uint32_t blocksFor(size_t bytes) const { return static_cast<uint32_t>((bytes + blockSize_ - 1) / blockSize_); }
  int fd_;
  std::string path_;
  Kind kind_;
  uint32_t blockSize_;
};

}  // namespace vy::table
