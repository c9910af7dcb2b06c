// The body of each case of the table, by the programs it is about: each runs in the case's
// namespaces against the programs under test and gives the first difference, or nothing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "check/cases/case_programs.hpp"
#include "check/cases/servers.hpp"
#include "check/cases/verdicts.hpp"

// Both servers, each as its server_kind says it answers (server_cases.cpp).
result server_binds(case_context& the_case, const server_kind& kind);
// A braced list passed as numbers lives only until the end of the calling expression, so values
// needed later must be copied.
result server_answers(case_context& the_case, const server_kind& kind,
                      std::initializer_list<std::int32_t> numbers);
result server_takes(case_context& the_case, const server_kind& kind, const std::string& request,
                    std::int32_t first = 2);
result server_bind_refused(case_context& the_case, const server_kind& kind, bool status_too);
result server_stop_keeps_log(case_context& the_case, const server_kind& kind);
result server_leaves_service_ports(case_context& the_case, const server_kind& kind);
result server_answers_from_the_address_asked(case_context& the_case, const server_kind& kind);
result server_outlives_a_refused_reply(case_context& the_case, const server_kind& kind);
result server_answers_another_host(case_context& the_case, const server_kind& kind);
result server_keeps_ignoring_the_hangup(case_context& the_case, const server_kind& kind);
result server_serves_on_after_a_pause(case_context& the_case, const server_kind& kind);
result two_stops_end_a_stalled_server(case_context& the_case, const server_kind& kind);

// The clients, and the results of the one-shot programs (client_cases.cpp).
result phrase_client_types(case_context& the_case, const std::string& typed,
                           const std::vector<std::int32_t>& asked,
                           const std::vector<std::string>& answers, const std::string& expected,
                           bool from_stranger_first = false, bool then_end = false);
result phrase_client_talks(case_context& the_case, const std::vector<std::int32_t>& typed,
                           const std::vector<std::string>& answers, const std::string& expected,
                           bool from_stranger_first = false);
result client_waits_for_nobody(case_context& the_case, const char* name, const std::string& said);
result square_client_asks(case_context& the_case, const std::string& answer,
                          const std::string& expected, bool from_stranger_first = false);
result square_client_result_lost(case_context& the_case);
// broadcast_sender checks its output after sendto, so a lost line gives "write error" and status 1
// although the datagram has already gone out.
result sender_result_lost(case_context& the_case);
result receiver_result_lost(case_context& the_case);
// The broadcast programs call open_standard_descriptors before socket(): with descriptor 1 closed,
// the socket could otherwise get that number and printf would write into it.
result closed_output_is_reported(case_context& the_case);
result phrase_client_reads_past_text(case_context& the_case);
result phrase_client_at_input_end(case_context& the_case);

// The broadcast pair (broadcast_cases.cpp).
result sender_announces(case_context& the_case);
// The receiver reads at most 1024 bytes and prints up to the first zero, so the five bytes "ab",
// zero, "cd" are shown as "ab". Build such a datagram with an explicit length, because a
// std::string made from a bare literal ends at the first zero.
result receiver_prints(case_context& the_case, const std::string& datagram,
                       const std::string& shown);
// The sender reports a missing route at sendto, as "sendto error" with status 1, before it prints
// its success line.
result sender_without_route(case_context& the_case);
// The receiver sets SO_REUSEADDR only after its own bind, so a port already held refuses it even
// if the holder set that option.
result receiver_bind_refused(case_context& the_case, bool reusable = false);
