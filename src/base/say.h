// printf into a string: the reports are built as text first, then printed
// and kept for the run record.
#pragma once

#include <cstdio>
#include <string>

template <typename... A>
std::string say(const char *fmt, A... a) {
    const int n = std::snprintf(nullptr, 0, fmt, a...);
    if (n <= 0) return {};
    std::string s(static_cast<std::size_t>(n), '\0');
    std::snprintf(s.data(), s.size() + 1, fmt, a...);
    return s;
}
