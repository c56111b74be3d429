/*
 * Cuts one fuzz input into parts, keeps the files a target needs in one scratch folder per
 * process, and turns a failed check into an abort that the fuzzer notices.
 */
#include "fuzz.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace vy::fuzz {

std::vector<std::string> split(const uint8_t* data, size_t size, std::string_view mark, size_t count) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  // The mark must not be empty: it would be found at 0 each time and the loop would never advance.
  for (size_t at; (at = in.find(mark)) != std::string_view::npos; in.remove_prefix(at + mark.size()))
    parts.emplace_back(in.substr(0, at));
  parts.emplace_back(in);
  // Pads but never cuts: "a", mark, "b" with a count of 4 gives "a", "b" and two empty parts,
  // while surplus parts are kept.
  if (parts.size() < count) parts.resize(count);
  return parts;
}

namespace {

struct Scratch {
  std::string path;
  Scratch() {
    // mkdtemp replaces the six X in place, so path then holds the real name.
    path = (std::filesystem::temp_directory_path() / "vy-fuzz-XXXXXX").string();
    if (!::mkdtemp(path.data())) finding("cannot make a scratch folder");
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::string& scratch() {
  static const Scratch s;
  return s.path;
}

void put(const std::string& path, const std::string& bytes) {
  if (bytes.empty()) {
    ::unlink(path.c_str());
    return;
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void finding(const std::string& what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what.c_str());
  std::fflush(stderr);
  // Abort runs no static destructors, so the scratch folder and its files stay behind after a
  // finding.
  std::abort();
}

}  // namespace vy::fuzz
