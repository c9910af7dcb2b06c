// Bytes as a reader compares them where they are not text: a case's words for a datagram, and
// the report's for what a program sent.
#pragma once

#include <cstdio>
#include <string>

// Bytes in hex, two digits each, a space between: "6d 69 0a"; "(empty)" for none.
inline std::string hex(const std::string& bytes)
{
    if (bytes.empty()) {
        return "(empty)";
    }
    std::string out;
    for (char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        char two[4];
        std::snprintf(two, sizeof two, "%02x ", c);
        out += two;
    }
    out.pop_back();
    return out;
}
