// The behaviour cases of the six programs, as one table: what goes in (datagrams, typed lines,
// signals) and what must come out (datagrams, lines, statuses), never how a program gets there,
// so that the same rows check this project's build and anyone else's six programs. The end-to-end
// tests run every row against the build (check_cases_test); udp-pairs-check runs them against the
// programs in a folder.
//
// Two levels. `protocol`: what the programs' protocol and texts require, which every sound
// implementation shares. `sound`: also where this project mends a fault of the plain exercise;
// each such row says, in one line, what goes wrong without it. No row asks for a fault.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

enum class level { protocol, sound };

class case_context; // case_context.hpp

// The first way a program differs from a case, as the reader thinks of it: what was looked at
// ("the reply to 2", "standard output", "exit status"), what the case expects and what came.
struct difference {
    enum class kind { text, bytes, plain };
    std::string what;
    std::string expected;
    std::string got;
    kind shown = kind::plain; // text: a line diff; bytes: hex of both; plain: as it is
    // False where the program never got to what its row judges (it never held its port, sent its
    // request, filled its log): a failure all the same, but not the fault a sound row's reason
    // names, which it then does not claim.
    bool reached = true;
};

struct check_case {
    const char* program; // the one of the six it is about
    const char* name;    // the behaviour, as a sentence
    level at;
    const char* reason; // sound rows: what goes wrong without it; "" for protocol rows
    int bound;          // seconds it may take at most, whatever the program does
    std::optional<difference> (*run)(case_context& the_case);
    bool route = true; // the case's default route through the loopback; false: no route at all
};

const std::vector<check_case>& check_cases();

// A row's name for tests and tools, stable as long as the row's program and sentence are: the
// program, then the sentence's letters and digits, each other run of characters one "_"
// ("phrase_server_prints_bind_success_once_it_holds_port_8000").
std::string stable_name(const check_case& row);

// The six programs the cases are about, in the order a report lists them.
inline constexpr std::array<const char*, 6> six_programs{"phrase_server",    "phrase_client",
                                                         "square_server",    "square_client",
                                                         "broadcast_sender", "broadcast_receiver"};
