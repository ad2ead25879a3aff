// Publishes this process's loopback device entry, says so on stdout, then waits for a line on
// stdin: "exit" returns from main (a clean exit), "kill" dies by SIGKILL.
#include "platform/link/LoopbackRegistry.h"

#include <csignal>
#include <cstdio>
#include <cstring>

int main() {
    if (!pivora::platform::LoopbackRegistry::publishLocalDevice())
        return 2;
    std::puts("published");
    std::fflush(stdout);
    char how[16] = {};
    if (!std::fgets(how, sizeof how, stdin))
        return 3;
    if (std::strncmp(how, "kill", 4) == 0)
        std::raise(SIGKILL);
    return 0;
}
