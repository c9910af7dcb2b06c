/*
 * Turns the program's arguments into a command_line by taking one word after another from
 * getopt_long and storing what each asks for. Nothing is printed here: the first word that cannot
 * be accepted leaves its explanation in `refused`, which ends the loop, as a request for help
 * does.
 */
#include "check/command_line.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>

#include <getopt.h>

const char* const usage = "usage: udp-pairs-check [--level protocol|sound] [--only NAME]... "
                          "[--tap] [--junit FILE]\n"
                          "                       [--jobs N] [--show FOLDER]... [--] [DIR...]\n"
                          "       udp-pairs-check --help\n";

// Look at `refused` before the other fields, since a refused line may be half filled. The scan
// works through getopt's global variables, so two calls must not run at once.
command_line parse_command_line(int argc, char** argv)
{
    // getopt_long returns 1 for a word that is no option when the option string starts with "-",
    // so `operand` has to be 1. The others need only be distinct and differ from '?' and ':'.
    enum : int {
        help = 'h',
        jobs = 'J',
        junit = 'j',
        level_option = 'l',
        only = 'o',
        show = 's',
        tap = 't',
        operand = 1
    };
    static const option options[] = {
        {"help", no_argument, nullptr, help},
        {"jobs", required_argument, nullptr, jobs},
        {"junit", required_argument, nullptr, junit},
        {"level", required_argument, nullptr, level_option},
        {"only", required_argument, nullptr, only},
        {"show", required_argument, nullptr, show},
        {"tap", no_argument, nullptr, tap},
        {nullptr, 0, nullptr, 0},
    };
    command_line line;
    opterr = 0; // the words are this program's own
    // Without this a second call would go on where the previous scan stopped.
    optind = 1;
    // `at` keeps the index of the word about to be read, because getopt_long moves optind past it,
    // and past its value too: by two for "--jobs 4".
    for (int at = optind; !line.help && line.refused.empty(); at = optind) {
        // "-": every word in its place, options after the folder too; ":": a missing value told
        // apart from an unknown option.
        const int found = getopt_long(argc, argv, "-:", options, nullptr);
        if (found == -1) {
            // "--" ends the options, as for any POSIX utility: a folder named "--help" (a
            // student's, given by a shell's "*") is a folder. One that names none is a list
            // that came out empty, not a wish for the programs on PATH.
            if (at < argc && std::string_view(argv[at]) == "--") {
                // Folders named before the "--" are kept, so "a -- b" gives both, and "a --" is
                // accepted although nothing follows.
                line.folders.insert(line.folders.end(), argv + optind, argv + argc);
                if (line.folders.empty()) {
                    line.refused = "-- names no folder";
                }
            }
            break;
        }
        const std::string_view word = argv[at];
        if (found == operand) {
            // A lone "-" arrives here as an operand and is refused like an unknown option.
            if (word.starts_with("-")) {
                line.refused = "no option " + std::string(word);
            } else {
                line.folders.emplace_back(word);
            }
            continue;
        }
        if (found == '?') {
            line.refused = "no option " + std::string(word);
            continue;
        }
        // No abbreviation: "--lev" is no option, as it was never one.
        const std::string_view name = found == ':' ? word : word.substr(0, word.find('='));
        // The last entry is left out because its name is null, from which no std::string can be
        // made.
        const bool whole =
            std::any_of(std::begin(options), std::end(options) - 1,
                        [&](const option& each) { return name == "--" + std::string(each.name); });
        if (!whole) {
            line.refused = "no option " + std::string(word);
        } else if (found == ':') {
            line.refused = std::string(word) + " needs a value";
        } else if (found == help) {
            line.help = true;
        } else if (found == tap) {
            line.tap = true;
        } else if (found == junit) {
            line.junit = optarg;
        } else if (found == show) {
            line.shown.emplace_back(optarg);
        } else if (found == jobs) {
            const std::string_view count = optarg;
            unsigned value = 0;
            const auto [end, error] = std::from_chars(count.begin(), count.end(), value);
            // from_chars takes no plus sign or leading space, and for an unsigned value no minus
            // either. "4x" fails because `end` stops at the x, and a count too large for unsigned
            // comes back as an error.
            if (error != std::errc{} || end != count.end() || value < 1 || value > 1024) {
                line.refused = "--jobs is a number from 1 to 1024, not " + std::string(count);
            }
            line.jobs = value;
        } else if (found == level_option) {
            const std::string_view which = optarg;
            if (which != "protocol" && which != "sound") {
                line.refused = "--level is protocol or sound, not " + std::string(which);
            }
            line.wanted = which == "sound" ? level::sound : level::protocol;
        } else if (std::find(six_programs.begin(), six_programs.end(), std::string_view(optarg)) ==
                   six_programs.end()) {
            // Reached by whatever no branch above has claimed, so a new option needs its own
            // branch before this one or its value is taken for a program's name.
            line.refused = "no program named " + std::string(optarg);
        } else {
            line.only.insert(optarg);
        }
    }
    return line;
}
