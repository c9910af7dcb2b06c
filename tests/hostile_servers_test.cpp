// Both servers against strangers: tens of thousands of random datagrams checked against a model
// that keeps the number's stale bytes, and a flood far larger than the receive queue.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/socket.h>

#include <gtest/gtest.h>

#include "check/harness/process.hpp"
#include "check/harness/udp_peer.hpp"
#include "check/harness/watch.hpp"
#include "tests/fixture/netns.hpp"
#include "tests/fixture/programs.hpp"
#include "tests/fixture/servers.hpp"

namespace {

using namespace std::chrono_literals;

const server_kind servers[] = {phrase_server_kind, square_server_kind};

class HostileServer : public network_test, public testing::WithParamInterface<server_kind> {
protected:
    std::unique_ptr<process> start_logging_to_file()
    {
        auto server = std::make_unique<test_program>(
            launch{.path = program(GetParam().program), .out = output_to::file}, this_build());
        // The stop that ends each test comes long after the first reply, when the server's stop
        // handler is surely in place.
        EXPECT_TRUE(wait_until_port_bound(server->pid()));
        return server;
    }

    // Ends the server by SIGTERM and returns its whole log.
    static std::string stop(process& server)
    {
        server.send_signal(SIGTERM);
        auto status = server.wait(20s);
        EXPECT_TRUE(status && killed_by(*status, SIGTERM))
            << (status ? describe(*status) : "still running");
        EXPECT_EQ(server.error_output(), "");
        return server.rest_of_output();
    }
};

TEST_P(HostileServer, RandomDatagramsMatchTheModel)
{
    const server_kind& kind = GetParam();
    auto server = start_logging_to_file();
    std::vector<std::unique_ptr<udp_peer>> peers;
    for (const char* address : {"127.0.0.1", "127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
        peers.push_back(std::make_unique<udp_peer>(address));
    }
    const sockaddr_in service = endpoint("127.0.0.1", 8000);

    constexpr int datagrams = 20000;
    std::mt19937 random(20261222); // fixed, so a failure repeats
    std::uniform_int_distribution<int> byte(0, 255);
    std::int32_t number = 0;
    std::string expected_log = "bind success\n";
    long long bytes_sent = 0;

    struct in_flight {
        std::size_t peer;
        std::string reply;
    };
    for (int sent = 0; sent < datagrams;) {
        // Up to 8 small datagrams in flight, or one large one alone: the server's receive queue
        // must never overflow here, or the model would lose its place.
        std::vector<in_flight> batch;
        do {
            auto shape = random() % 100;
            std::size_t length = shape < 85   ? random() % 9
                                 : shape < 99 ? random() % 1500
                                              : random() % 65508;
            std::string datagram(length, '\0');
            for (char& c : datagram) {
                c = static_cast<char>(byte(random));
            }
            if (length >= 4 && random() % 3 == 0) {
                std::int32_t table_number = static_cast<std::int32_t>(random() % 6);
                std::memcpy(datagram.data(), &table_number, sizeof table_number);
            }
            std::size_t taken = std::min<std::size_t>(length, 4);
            number = overwritten(number, datagram);
            std::size_t peer = random() % peers.size();
            peers[peer]->send_to(service, datagram);
            bytes_sent += static_cast<long long>(length);
            batch.push_back({peer, kind.reply(number, taken)});
            expected_log += kind.log(*peers[peer], taken, number);
            ++sent;
            if (length > 1500) {
                break;
            }
        } while (batch.size() < 8 && sent < datagrams);

        for (const auto& each : batch) {
            auto reply = peers[each.peer]->receive();
            ASSERT_TRUE(reply) << "no reply to datagram " << sent;
            ASSERT_EQ(reply->bytes, each.reply) << "datagram " << sent;
        }
    }
    EXPECT_TRUE(server->still_running_after(0ms));
    std::string log = stop(*server);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1 + 2 * datagrams);
    EXPECT_TRUE(log == expected_log) << "the log differs from the model";
    RecordProperty("datagrams", datagrams);
    RecordProperty("bytes", std::to_string(bytes_sent));
}

TEST_P(HostileServer, SurvivesAFlood)
{
    const server_kind& kind = GetParam();
    auto server = start_logging_to_file();
    // The burst comes from many sockets, so that the replies to what the server could queue fit
    // in their receive queues and can all be counted.
    std::vector<std::unique_ptr<udp_peer>> flooders;
    flooders.reserve(64);
    for (int i = 0; i < 64; ++i) {
        flooders.push_back(std::make_unique<udp_peer>(i % 2 == 0 ? "127.0.0.1" : "127.0.0.2"));
    }
    const sockaddr_in service = endpoint("127.0.0.1", 8000);

    // Sent while the server is stopped, so that its receive queue overflows and the kernel drops
    // requests on any machine, however fast the server would otherwise keep up.
    constexpr int burst = 20000; // the server's receive queue holds a few hundred
    server->send_signal(SIGSTOP);
    ASSERT_TRUE(wait_until_stopped(server->pid()));
    for (int i = 0; i < burst; ++i) {
        flooders[static_cast<std::size_t>(i) % flooders.size()]->send_to(service, number_bytes(2));
    }
    server->send_signal(SIGCONT);
    // Right after the burst the server's queue is full and would drop a request; once it has
    // worked through the queue, the next request is answered at once.
    ASSERT_TRUE(wait_until_drained(8000));
    udp_peer after;
    auto answer = after.ask(number_bytes(3), 1s);
    ASSERT_TRUE(answer) << "the first request after the burst must be answered at once";
    EXPECT_EQ(answer->bytes, kind.reply(3, 4));

    std::map<std::string, long> replies; // by the log lines that each flooder's requests make
    for (const auto& flooder : flooders) {
        long& count = replies[kind.log(*flooder, 4, 2)];
        while (auto reply = flooder->receive(count == 0 ? 50ms : 0ms)) {
            ASSERT_EQ(reply->bytes, kind.reply(2, 4));
            ++count;
        }
    }

    std::string log = stop(*server);
    std::string last_pair = kind.log(after, 4, 3);
    ASSERT_EQ(log.substr(0, 13), "bind success\n");
    ASSERT_GE(log.size(), 13 + last_pair.size());
    EXPECT_EQ(log.substr(log.size() - last_pair.size()), last_pair);
    std::string middle = log.substr(13, log.size() - 13 - last_pair.size());

    // Every pair of log lines is a request from one of the flooders, and each flooder got as
    // many replies as the log shows requests from it.
    std::map<std::string, long> logged;
    long total = 0;
    for (std::size_t at = 0; at < middle.size();) {
        std::size_t end = middle.find('\n', middle.find('\n', at) + 1);
        ASSERT_NE(end, std::string::npos) << "a half pair at byte " << at;
        std::string pair = middle.substr(at, end + 1 - at);
        ASSERT_TRUE(replies.count(pair) == 1) << "a log pair no flooder caused: " << pair;
        ++logged[pair];
        ++total;
        at = end + 1;
    }
    for (const auto& [pair, count] : replies) {
        EXPECT_EQ(logged[pair], count) << pair;
    }
    EXPECT_LT(total, burst) << "a burst this large cannot all have been queued";
    RecordProperty("answered_of_burst", std::to_string(total) + " of " + std::to_string(burst));
}

INSTANTIATE_TEST_SUITE_P(Both, HostileServer, testing::ValuesIn(servers), server_name);

} // namespace
