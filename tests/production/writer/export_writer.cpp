// One comm group's engine at its export buffer, for the shared-buffer test:
//   export_writer FOLDER GROUP SECONDS
// appends numbered lines to FOLDER/ProdOut.buf, fifty at a time, and, as the tick end does,
// moves the buffer to FOLDER/ProdOut.<GROUP>.<n> now and then. It prints the count written.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "link/exportbuffer.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string folder = argv[1], group = argv[2];
  const std::string buffer = folder + "/ProdOut.buf";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(argv[3]));
  long written = 0, moves = 0;
  // A production line's length, so that a torn write would show.
  const std::string filler(180, 'x');
  while (std::chrono::steady_clock::now() < end) {
    const int handle = vy::link::open_export_buffer(buffer);
    if (handle <= 0) return 1;
    for (int i = 0; i < 50; ++i) {
      const std::string line = "\"G" + group + "\"," + std::to_string(written + 1) + "," + filler;
      if (vy::link::append_export_line(handle, line) != 0) return 1;
      ++written;
    }
    vy::link::close_export_buffer(handle);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a tick's records, not a flood
    if (written % 1000 == 0)
      vy::link::rename_export_buffer(buffer, folder + "/ProdOut." + group + "." + std::to_string(++moves));
  }
  std::printf("%ld\n", written);
  return 0;
}
