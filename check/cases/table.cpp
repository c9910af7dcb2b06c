/*
 * Builds one fixed table of checks and derives an identifier from any of its rows. A row joins a
 * program and a sentence of what it must do to a function that takes a case_context; phrase and
 * square servers share the same functions and differ in the server_kind handed over, which
 * supplies the expected replies and log lines. Rows at level::protocol come first, with an empty
 * reason; those at level::sound follow and carry one of the sound_ texts. Nothing runs while the
 * table is built: a row's function does its work only when it is called with a context.
 */
#include "check/cases/cases.hpp"

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>

#include "check/cases/bodies.hpp"
#include "check/cases/model.hpp"
#include "check/cases/servers.hpp"
#include "check/harness/udp_peer.hpp"

namespace {

using namespace std::chrono_literals;

// A number none of whose bytes is zero: what a short datagram leaves of it shows in every byte.
constexpr std::int32_t every_byte_set = 0x01010102;

// These texts are the reasons of the sound rows. Each states the wrong behaviour itself, not the
// wanted one, so a new text should read as something a program does amiss.
const char* const sound_bind = "a server that cannot bind reports success (status 0)";
// C and C++ output streams usually hold back text in larger blocks when they write to a file
// instead of a terminal, and a SIGTERM left to its default action ends the process without
// flushing them.
const char* const sound_stop = "a stop loses the log lines still in the buffer of a redirected "
                               "output";
// UDP does not verify the source a datagram claims. If server A gets one that claims to come from
// server B's port, A's reply reaches B as a request, B's answer reaches A as another, and neither
// side has a reason to stop.
const char* const sound_ports = "one forged datagram from a service's port sets two servers "
                                "answering each other for ever";
const char* const sound_output = "a result that was never printed is reported as success";
// Writing to a full pipe blocks until somebody reads it. A server that flushes its log before it
// ends can therefore hang in that very flush, which is why the matching rows send a second
// SIGTERM.
const char* const sound_stalled = "a stop that waits for a stalled log waits for ever";
// A socket bound to every address leaves the source of a reply to the kernel's routing, which need
// not pick the address the request was sent to. A connected UDP client accepts datagrams only from
// the address it connected to, so such a reply never reaches it.
const char* const sound_address = "on a host of several addresses, a reply comes from another "
                                  "address than the one asked, and a client that checks drops it";
// An ignored signal stays ignored across exec, and nohup relies on that. A program that installs
// its own SIGHUP handler without looking at the inherited disposition undoes it.
const char* const sound_hangup = "a server started under nohup ends at the hangup it was "
                                 "started to outlive";
// On Linux some blocking calls, a socket receive with a timeout among them, fail with EINTR after
// SIGCONT even where no handler is installed. That is an interruption to retry, not an error.
const char* const sound_paused = "a server paused and resumed ends, taking its interrupted "
                                 "receive for a failure";
const char* const sound_input_end = "at the end of its input a client sends 5 for ever, as fast as "
                                    "the replies come";
// A formatted read that fails on a character leaves it in the input, so the next read meets the
// same text unless the program skips it.
const char* const sound_not_a_number = "text that is not a number is read again at every prompt, "
                                       "and the client sends 5 for ever";
// A new descriptor takes the lowest free number. With standard output closed, the first socket
// opened can become descriptor 1, and whatever is printed then goes into that socket.
const char* const sound_closed = "a result printed to a closed standard output is lost without a "
                                 "word, or goes out on the network through a socket in its place";

} // namespace

// Turns a row into a name of ASCII letters, digits and underscores: the program, then the words of
// the sentence, with every run of other characters made one underscore. The sentence "prints "bind
// success" once it holds port 8000" of phrase_server gives
// phrase_server_prints_bind_success_once_it_holds_port_8000. Rewording a sentence changes its
// identifier, and two sentences of one program that differ only in punctuation would share one:
// "-1" and "1" both end up as 1.
std::string stable_name(const check_case& row)
{
    std::string name = row.program;
    // Starts out true so that the first word is set off from the program's name.
    bool apart = true;
    for (const char* c = row.name; *c != '\0'; ++c) {
        // isalnum is undefined for a negative value other than EOF, which a plain char can hold
        // for a byte above 0x7F, hence the cast.
        const auto byte = static_cast<unsigned char>(*c);
        // The bound of 0x80 keeps out bytes that some locales count as letters, so the result does
        // not depend on the locale.
        if (std::isalnum(byte) != 0 && byte < 0x80) {
            // The underscore is written only when another letter or digit follows, so punctuation
            // at the end of a sentence leaves no trailing one.
            if (apart) {
                name += '_';
            }
            name += *c;
            apart = false;
        } else {
            apart = true;
        }
    }
    return name;
}

// The table is built on the first call and lives until the program ends, so references to its rows
// stay valid and every caller sees the same order.
const std::vector<check_case>& check_cases()
{
    const level p = level::protocol;
    const level s = level::sound;
    static const std::vector<check_case> table = {
        {"phrase_server", "prints \"bind success\" once it holds port 8000", p, "", 10,
         [](case_context& the_case) { return server_binds(the_case, phrase_server_kind); }},
        {"phrase_server",
         "answers 1, 2, 3, 4 and 7 with their texts, without a zero byte, from 127.0.0.1:8000, "
         "and logs two lines for each",
         p, "", 10,
         [](case_context& the_case) {
             // The numbers take in the four that phrase_reply has a text for, and 7, which falls
             // to its default and must bring an empty reply.
             return server_answers(the_case, phrase_server_kind, {1, 2, 3, 4, 7});
         }},
        {"phrase_server", "a 1-byte datagram overwrites only the number's first byte", p, "", 10,
         [](case_context& the_case) {
             // On a little-endian host every_byte_set lies in memory as 02 01 01 01, and the
             // single byte 3 turns it into 03 01 01 01, or 16843011, whose reply is empty. A
             // server that cleared the number first would hold 3 and answer "mivex888".
             return server_takes(the_case, phrase_server_kind, raw({3}), every_byte_set);
         }},
        {"phrase_server", "a 6-byte datagram is taken as its first 4 bytes", p, "", 10,
         [](case_context& the_case) {
             // Four bytes of the number 1 and two more. The surplus must change neither the number
             // nor the count taken, so the reply is that for 1, "mivex666".
             return server_takes(the_case, phrase_server_kind, number_bytes(1) + "xy");
         }},
        {"phrase_server", "an empty datagram gets the reply for the number held", p, "", 10,
         [](case_context& the_case) { return server_takes(the_case, phrase_server_kind, ""); }},
        {"phrase_server", "with port 8000 held, reports the bind's failure", p, "", 10,
         [](case_context& the_case) {
             return server_bind_refused(the_case, phrase_server_kind, false);
         }},
        {"square_server", "prints \"bind success\" once it holds port 8000", p, "", 10,
         [](case_context& the_case) { return server_binds(the_case, square_server_kind); }},
        {"square_server",
         "answers 5, -3, 65536 and 65537 with their squares, wrapped to 32 bits, in 4 bytes of the "
         "host's order, from 127.0.0.1:8000, and logs two lines for each",
         p, "", 10,
         [](case_context& the_case) {
             // 5 and -3 give 25 and 9. The square of 65536 is exactly 2^32, whose low 32 bits are
             // 0, and 65537 gives 2^32 + 131073, which leaves 131073.
             return server_answers(the_case, square_server_kind, {5, -3, 65536, 65537});
         }},
        {"square_server",
         "a 2-byte datagram overwrites only the number's first 2 bytes and gets "
         "2 bytes of the square",
         p, "", 10,
         [](case_context& the_case) {
             // On a little-endian host the held bytes 02 01 01 01 become 03 01 01 01. The low 16
             // bits of the square depend only on 0x0103: 259 * 259 is 67081, or 0x10609, so the
             // two bytes of the reply are 09 06.
             return server_takes(the_case, square_server_kind, raw({3, 1}), every_byte_set);
         }},
        {"square_server", "an empty datagram gets an empty reply", p, "", 10,
         [](case_context& the_case) { return server_takes(the_case, square_server_kind, ""); }},
        {"square_server", "with port 8000 held, reports the bind's failure", p, "", 10,
         [](case_context& the_case) {
             return server_bind_refused(the_case, square_server_kind, false);
         }},
        {"phrase_client",
         "sends each typed number as 4 bytes, prints each reply, and ends after \"bye\"", p, "", 10,
         [](case_context& the_case) {
             // The replies are scripted here, and the last one has to begin with "bye", since that
             // is what ends the client.
             return phrase_client_talks(the_case, {2, 4}, {"ruko good", "bye"},
                                        prompt + "ruko good\n" + prompt + "bye\n");
         }},
        {"phrase_client", "prints a reply up to its first zero byte", p, "", 10,
         [](case_context& the_case) {
             // The length is given because a std::string made from the bare literal would stop at
             // the zero byte and send only "ab".
             return phrase_client_talks(the_case, {1, 4}, {std::string("ab\0cd", 5), "bye"},
                                        prompt + "ab\n" + prompt + "bye\n");
         }},
        {"phrase_client", "takes a reply only from 127.0.0.1:8000", p, "", 10,
         [](case_context& the_case) {
             // The expected output equals that of the plain talk above, so a datagram from
             // anywhere else may leave no trace in it.
             return phrase_client_talks(the_case, {2, 4}, {"ruko good", "bye"},
                                        prompt + "ruko good\n" + prompt + "bye\n", true);
         }},
        {"square_client", "sends 5 as 4 bytes of the host's order and prints the answer", p, "", 10,
         [](case_context& the_case) {
             return square_client_asks(the_case, number_bytes(25),
                                       "发送成功\n从服务器获取的数据为 25\n");
         }},
        {"square_client", "an empty reply leaves the 5 it sent", p, "", 10,
         [](case_context& the_case) {
             // A receive of zero bytes writes nothing, so a client that reads into the variable it
             // sent from still holds 5.
             return square_client_asks(the_case, "", "发送成功\n从服务器获取的数据为 5\n");
         }},
        {"square_client", "takes a reply only from 127.0.0.1:8000", p, "", 10,
         [](case_context& the_case) {
             return square_client_asks(the_case, number_bytes(25),
                                       "发送成功\n从服务器获取的数据为 25\n", true);
         }},
        {"broadcast_sender",
         "sends the 31 bytes of the announcement to 255.255.255.255:8000 and says so", p, "", 10,
         [](case_context& the_case) { return sender_announces(the_case); }},
        {"broadcast_receiver", "prints the first datagram that reaches port 8000", p, "", 10,
         [](case_context& the_case) { return receiver_prints(the_case, "hello", "hello"); }},
        {"broadcast_receiver", "prints a datagram up to its first zero byte", p, "", 10,
         [](case_context& the_case) {
             return receiver_prints(the_case, std::string("abc\0xyz", 7), "abc");
         }},
        {"broadcast_receiver", "with port 8000 held, reports the bind's failure with status 1", p,
         "", 10, [](case_context& the_case) { return receiver_bind_refused(the_case); }},
        {"phrase_server", "answers the next client after a reply that was refused", p, "", 10,
         [](case_context& the_case) {
             return server_outlives_a_refused_reply(the_case, phrase_server_kind);
         }},
        {"square_server", "answers the next client after a reply that was refused", p, "", 10,
         [](case_context& the_case) {
             return server_outlives_a_refused_reply(the_case, square_server_kind);
         }},
        {"phrase_server",
         "answers a request from 127.0.0.2 at that address and port, and logs both", p, "", 10,
         [](case_context& the_case) {
             return server_answers_another_host(the_case, phrase_server_kind);
         }},
        {"square_server",
         "answers a request from 127.0.0.2 at that address and port, and logs both", p, "", 10,
         [](case_context& the_case) {
             return server_answers_another_host(the_case, square_server_kind);
         }},
        {"phrase_server", "answers 0, 5 and -1 with an empty datagram", p, "", 10,
         [](case_context& the_case) {
             // None of the three has a case in phrase_reply. The empty reply must still go out as
             // a datagram, which differs from sending nothing.
             return server_answers(the_case, phrase_server_kind, {0, 5, -1});
         }},
        {"square_server", "a 6-byte datagram is taken as its first 4 bytes, and answered with 4", p,
         "", 10,
         [](case_context& the_case) {
             // The count that matters is the 4 bytes taken, not the 6 sent: the expected reply is
             // cut to `taken`, which here leaves the square whole.
             return server_takes(the_case, square_server_kind, number_bytes(1) + "xy");
         }},
        {"phrase_client",
         "ends after a reply \"byebye\" as after \"bye\", not after \"BYE\" or \"by\"", p, "", 10,
         [](case_context& the_case) {
             // "BYE" and "by" come first because a client that ended at either would never send
             // its remaining numbers.
             return phrase_client_talks(the_case, {1, 2, 3}, {"BYE", "by", "byebye"},
                                        prompt + "BYE\n" + prompt + "by\n" + prompt + "byebye\n");
         }},
        {"phrase_client", "takes two numbers typed on one line as two requests", p, "", 10,
         [](case_context& the_case) {
             // Three prompts for two typed lines: the 2 is already waiting in the input when the
             // second prompt is printed.
             return phrase_client_types(
                 the_case, "1 2\n4\n", {1, 2, 4}, {"mivex666", "ruko good", "bye"},
                 prompt + "mivex666\n" + prompt + "ruko good\n" + prompt + "bye\n");
         }},
        {"phrase_client", "prints a reply of 200 bytes as its first 128", p, "", 10,
         [](case_context& the_case) {
             // UDP drops the part of a datagram that does not fit the buffer, so the other 72
             // bytes must not turn up as the next reply; that has to be "bye".
             return phrase_client_talks(the_case, {1, 4}, {std::string(200, 'a'), "bye"},
                                        prompt + std::string(128, 'a') + "\n" + prompt + "bye\n");
         }},
        {"phrase_client", "with nothing on port 8000, says it sent and waits for a reply", p, "",
         10,
         [](case_context& the_case) {
             // Sending over UDP succeeds without a listener, so the success line is due even
             // though no reply can come.
             return client_waits_for_nobody(the_case, "phrase_client", "请输入内容:\n发送成功\n");
         }},
        {"square_client", "with nothing on port 8000, says it sent and waits for a reply", p, "",
         10,
         [](case_context& the_case) {
             return client_waits_for_nobody(the_case, "square_client", "发送成功\n");
         }},
        {"broadcast_sender",
         "with no route for the broadcast, reports \"sendto error\" and the system's text, status "
         "1",
         p, "", 10, sender_without_route, false},
        {"broadcast_receiver", "prints a datagram of 2000 bytes as its first 1024", p, "", 10,
         [](case_context& the_case) {
             return receiver_prints(the_case, std::string(2000, 'b'), std::string(1024, 'b'));
         }},
        {"broadcast_receiver", "prints an empty datagram as an empty text", p, "", 10,
         [](case_context& the_case) { return receiver_prints(the_case, "", ""); }},
        {"broadcast_receiver",
         "with port 8000 held by a socket that allows its reuse, still reports the bind's failure",
         p, "", 10, [](case_context& the_case) { return receiver_bind_refused(the_case, true); }},

        {"phrase_server", "with port 8000 held, ends with a failing status", s, sound_bind, 10,
         [](case_context& the_case) {
             // Shares its function with the protocol row on a held port; the last argument is what
             // sets the two apart, and here the exit status counts.
             return server_bind_refused(the_case, phrase_server_kind, true);
         }},
        {"phrase_server", "SIGTERM leaves every line in a log file and ends it", s, sound_stop, 10,
         [](case_context& the_case) {
             return server_stop_keeps_log(the_case, phrase_server_kind);
         }},
        {"phrase_server", "leaves a request from port 53 unanswered, and serves on", s, sound_ports,
         10,
         [](case_context& the_case) {
             // The expected log is the one unanswered_log builds: the usual receive line, then a
             // line that names port 53 as the reason no reply went.
             return server_leaves_service_ports(the_case, phrase_server_kind);
         }},
        {"square_server", "with port 8000 held, ends with a failing status", s, sound_bind, 10,
         [](case_context& the_case) {
             return server_bind_refused(the_case, square_server_kind, true);
         }},
        {"square_server", "SIGTERM leaves every line in a log file and ends it", s, sound_stop, 10,
         [](case_context& the_case) {
             return server_stop_keeps_log(the_case, square_server_kind);
         }},
        {"square_server", "leaves a request from port 53 unanswered, and serves on", s, sound_ports,
         10,
         [](case_context& the_case) {
             return server_leaves_service_ports(the_case, square_server_kind);
         }},
        {"phrase_server", "two SIGTERMs end it while its log is stalled", s, sound_stalled, 20,
         [](case_context& the_case) {
             return two_stops_end_a_stalled_server(the_case, phrase_server_kind);
         }},
        {"square_server", "two SIGTERMs end it while its log is stalled", s, sound_stalled, 20,
         [](case_context& the_case) {
             return two_stops_end_a_stalled_server(the_case, square_server_kind);
         }},
        {"phrase_server", "answers a request sent to 127.0.0.2 from 127.0.0.2:8000", s,
         sound_address, 10,
         [](case_context& the_case) {
             return server_answers_from_the_address_asked(the_case, phrase_server_kind);
         }},
        {"square_server", "answers a request sent to 127.0.0.2 from 127.0.0.2:8000", s,
         sound_address, 10,
         [](case_context& the_case) {
             return server_answers_from_the_address_asked(the_case, square_server_kind);
         }},
        {"phrase_server", "started with SIGHUP ignored, as under nohup, serves on after a hangup",
         s, sound_hangup, 10,
         [](case_context& the_case) {
             return server_keeps_ignoring_the_hangup(the_case, phrase_server_kind);
         }},
        {"square_server", "started with SIGHUP ignored, as under nohup, serves on after a hangup",
         s, sound_hangup, 10,
         [](case_context& the_case) {
             return server_keeps_ignoring_the_hangup(the_case, square_server_kind);
         }},
        {"phrase_server", "paused with SIGSTOP and resumed with SIGCONT, serves on", s,
         sound_paused, 10,
         [](case_context& the_case) {
             return server_serves_on_after_a_pause(the_case, phrase_server_kind);
         }},
        {"square_server", "paused with SIGSTOP and resumed with SIGCONT, serves on", s,
         sound_paused, 10,
         [](case_context& the_case) {
             return server_serves_on_after_a_pause(the_case, square_server_kind);
         }},
        {"phrase_client", "at the end of its input, sends 5, then not for ever, and ends", s,
         sound_input_end, 10, phrase_client_at_input_end},
        {"phrase_client",
         "for text that is not a number, sends 5 no more often than the text has characters, "
         "then ends after \"bye\"",
         s, sound_not_a_number, 10, phrase_client_reads_past_text},
        {"square_client", "output that cannot be written is reported, with a failing status", s,
         sound_output, 10, square_client_result_lost},
        {"square_client",
         "with its standard output closed, reports the result lost, with a failing status, and "
         "sends nothing more",
         s, sound_closed, 10, closed_output_is_reported},
        {"broadcast_sender", "output that cannot be written is reported, with a failing status", s,
         sound_output, 10, sender_result_lost},
        {"broadcast_receiver", "output that cannot be written is reported, with a failing status",
         s, sound_output, 10, receiver_result_lost},
    };
    return table;
}
