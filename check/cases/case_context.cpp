/*
 * Starts programs under the run's policy, each heap-held so returned references survive the list's
 * growth.
 */
#include "check/cases/case_context.hpp"

#include "check/cases/case_programs.hpp"

std::string case_context::path_of(const char* name) const { return under_.path_of(name); }

process& case_context::start(const program_launch& how)
{
    started_.push_back(start_program(how, under_.starts));
    return *started_.back();
}
