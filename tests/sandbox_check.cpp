// Run before every test that starts a program: those tests bind port 8000 and send broadcasts, and
// run only inside a private network namespace. Where none can be made, this one test says why and
// what to do, and the others are not run, so the suite fails instead of passing untested.

#include <cstdio>
#include <string>

#include "tests/sandbox/suite_remedy.hpp"

int main()
{
    std::string why = enter_private_network();
    if (!why.empty()) {
        std::fprintf(stderr, "cannot make a private network namespace (%s): %s\n", why.c_str(),
                     suite_remedy().c_str());
        return 1;
    }
    return 0;
}
