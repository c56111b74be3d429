#include "transport/corvanelink/frame.h"

namespace vy::link {

std::string checksum_digits(std::string_view summed, int mode)
{
    if (mode == 0)
        return {};
    unsigned sum = 0;
    for (char c : summed)
        sum += static_cast<unsigned char>(c);
    sum &= 0xFF;
    if (mode < 0)
        sum = (256 - sum) & 0xFF;
    constexpr char hex[] = "0123456789ABCDEF";
    return {hex[sum >> 4], hex[sum & 0xF]};
}

std::string build_frame(std::string_view unit, std::string_view message, int mode)
{
    std::string body = std::string(unit) + std::string(message);
    return stx + body + checksum_digits(body, mode) + etx;
}

std::optional<std::string_view> strip_echo(std::string_view received, std::string_view frame)
{
    size_t start = received.find(stx);
    std::string_view expected = frame.substr(1);
    if (start == std::string_view::npos || received.substr(start + 1, expected.size()) != expected)
        return std::nullopt;
    return received.substr(start + 1 + expected.size());
}

std::optional<std::string> check_answer(std::string_view received, std::string_view unit, int mode)
{
    size_t start = received.find(stx);
    if (start == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = received.substr(start + 1);
    size_t end = rest.find(etx, unit.size());
    size_t digits = mode == 0 ? 0 : 2;
    if (rest.substr(0, unit.size()) != unit || end == std::string_view::npos ||
        end < unit.size() + 1 + digits)
        return std::nullopt;
    std::string_view body = rest.substr(0, end - digits);
    if (rest.substr(end - digits, digits) != checksum_digits(body, mode))
        return std::nullopt;
    return std::string(body);
}

bool holds_frame(std::string_view received)
{
    size_t start = received.find(stx);
    return start != std::string_view::npos && received.find(etx, start) != std::string_view::npos;
}

}  // namespace vy::link
