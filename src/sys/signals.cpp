/*
 * Sets SIGPIPE to ignored for the process; programs it executes inherit that.
 */
#include "sys/signals.hpp"

#include <csignal>

namespace sys::signals {

void ignore_sigpipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace sys::signals
