// A system call of the harness's that failed, thrown as what was tried and errno's words: the
// caller (a case, a test) reports it as the machine's, never as the program's.
#pragma once

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

[[noreturn]] inline void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}
