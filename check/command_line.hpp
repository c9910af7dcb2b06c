// udp-pairs-check's command line: what it asks for, or what is wrong with it.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "check/cases/cases.hpp"

extern const char* const usage;

struct command_line {
    bool help = false;
    level wanted = level::protocol;
    std::set<std::string> only; // empty: all six
    bool tap = false;
    std::string junit; // where the JUnit XML goes; "" for none
    unsigned jobs = 0; // cases at once, whatever the processors do; 0: as the machine allows
    std::vector<std::string> shown;   // more of the host shown to every program, read-only
    std::vector<std::string> folders; // none: the programs on PATH
    // What is wrong, as one line without its end ("" where nothing is); the usage follows it.
    std::string refused;
};

// Reads the arguments as getopt_long does, but takes no abbreviation of an option's name.
command_line parse_command_line(int argc, char** argv);
