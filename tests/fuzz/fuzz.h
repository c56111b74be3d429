// Shared pieces of the fuzz targets: the libFuzzer entry point each target defines, the way an
// input splits into parts, and a scratch folder for targets that need files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace vy::fuzz {

// The parts of an input separated by `mark`; always at least `count` (missing ones are empty).
std::vector<std::string> split(const uint8_t* data, size_t size, std::string_view mark, size_t count);

// A folder of this process's own under TMPDIR, removed at exit.
const std::string& scratch();

// Writes `bytes` as the whole file (an empty text removes the file).
void put(const std::string& path, const std::string& bytes);

// Ends the process so that the fuzzer or the replay run reports the input.
[[noreturn]] void finding(const std::string& what);

}  // namespace vy::fuzz
