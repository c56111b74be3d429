// The numeric fields of the simulated controllers' replies.
#pragma once

#include <cstdio>
#include <string>

namespace vy::sim {

// `n` in `width` digits with leading zeros ("00012").
inline std::string digits(long n, int width)
{
    char out[24];
    std::snprintf(out, sizeof out, "%0*ld", width, n);
    return out;
}

}  // namespace vy::sim
