// Test lines: a bare pseudo-terminal whose far end the test reads and writes itself, the
// naming of "COM<n>" through the library's environment settings, and simulators on a free
// TCP port (support/freeport.h).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/freeport.h"

namespace vy::test {

// Points "COM<n>" at device.
inline void map_com(int n, const std::string& device)
{
    setenv(("CORVANE_COM" + std::to_string(n)).c_str(), device.c_str(), 1);
}

class PtyLine {
public:
    PtyLine()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        path_ = ptsname(master_);
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0)
            throw std::runtime_error("no pseudo-terminal device");
    }
    ~PtyLine()
    {
        close(slave_);
        close(master_);
    }
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    int master() const { return master_; }
    // The device side, opened before the library opens it: shows its line settings.
    int device() const { return slave_; }
    const std::string& path() const { return path_; }

    void write_text(const std::string& bytes) const
    {
        if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("pty write");
    }

    // What the line carried, gathered until count bytes came or 1 s passed.
    std::string read_text(size_t count) const
    {
        std::string got;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (got.size() < count && std::chrono::steady_clock::now() < until) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char bytes[512];
                ssize_t n = ::read(master_, bytes, sizeof bytes);
                if (n > 0)
                    got.append(bytes, static_cast<size_t>(n));
            }
        }
        return got;
    }

private:
    int master_;
    int slave_;
    std::string path_;
};

// Polls condition every millisecond for up to a second.
template <typename Condition>
bool eventually(Condition condition)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace vy::test
