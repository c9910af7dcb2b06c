// What the two servers answer and log, stated apart from their code, for the cases and the tests
// to compare.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <netinet/in.h>

#include "check/harness/udp_peer.hpp"

inline std::string phrase_reply(std::int32_t number)
{
    switch (number) {
    case 1:
        return "mivex666";
    case 2:
        return "ruko good";
    case 3:
        return "mivex888";
    case 4:
        return "bye";
    default:
        return "";
    }
}

// The first of a request's two log lines.
inline std::string phrase_received(const sockaddr_in& from, std::size_t bytes, std::int32_t number)
{
    return "从 " + text_of(from) + " 位置接收到的数字为(" + std::to_string(bytes) +
           " Bytes): " + std::to_string(number) + "\n";
}

inline std::string phrase_log(const udp_peer& from, std::size_t bytes, std::int32_t number,
                              const std::string& reply)
{
    return phrase_received(from.address(), bytes, number) + "发送回去内容为 " + reply + "\n";
}

// The low 32 bits of the exact product, read as signed.
inline std::int32_t wrapped_square(std::int32_t number)
{
    std::int64_t exact = std::int64_t{number} * number;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(exact & 0xFFFFFFFF));
}

inline std::string square_received(const sockaddr_in& from, std::size_t bytes, std::int32_t number)
{
    return "从 " + text_of(from) + " 位置接收到的数据(" + std::to_string(bytes) +
           " Bytes): " + std::to_string(number) + "\n";
}

inline std::string square_log(const udp_peer& from, std::size_t bytes, std::int32_t number)
{
    return square_received(from.address(), bytes, number) + "发送回去的消息为 " +
           std::to_string(wrapped_square(number)) + "\n";
}

// One server program, as the tests that hold for both of them see it: its reply and its two log
// lines for a request of which the receive took `taken` bytes, leaving `number`, and the first of
// those lines alone.
struct server_kind {
    const char* program;
    std::string (*reply)(std::int32_t number, std::size_t taken);
    std::string (*log)(const udp_peer& from, std::size_t taken, std::int32_t number);
    std::string (*received)(const sockaddr_in& from, std::size_t taken, std::int32_t number);
};

inline const server_kind phrase_server_kind{
    "phrase_server", [](std::int32_t number, std::size_t) { return phrase_reply(number); },
    [](const udp_peer& from, std::size_t taken, std::int32_t number) {
        return phrase_log(from, taken, number, phrase_reply(number));
    },
    phrase_received};

inline const server_kind square_server_kind{
    "square_server",
    [](std::int32_t number, std::size_t taken) {
        return number_bytes(wrapped_square(number)).substr(0, taken);
    },
    square_log, square_received};

// The log of a request that is not answered, since it came from a server's port: its receive
// line, and the line that says why no reply went.
inline std::string unanswered_log(const server_kind& kind, const sockaddr_in& from,
                                  std::size_t taken, std::int32_t number)
{
    return kind.received(from, taken, number) + "未发送回去: 源端口 " +
           std::to_string(ntohs(from.sin_port)) + " 是服务端口\n";
}
