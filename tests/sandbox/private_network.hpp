// A private network namespace for the tests and the benchmark, which bind port 8000 and send
// broadcasts: nothing they send reaches the machine's own network or another run's.
#pragma once

#include <string>

// Moves this process into a new network namespace with only `lo`, up (and first into a new user
// namespace when not root). Returns "" on success, else why it could not.
std::string enter_private_network();
