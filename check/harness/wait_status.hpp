// A program's wait status, asked about and said in words.
#pragma once

#include <string>

bool exited_with(int status, int code);
bool killed_by(int status, int sig);
// "exit status 1", "killed by signal Terminated".
std::string describe(int status);
