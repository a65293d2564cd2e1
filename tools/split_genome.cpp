// split_genome: cuts genome-wide inputs of check_inputs into one set per chromosome (the
// workflow's first step; see tools/splitter/Splitter.cpp). This file adds what only a whole
// process has: signals and the last word on anything thrown.

#include <csignal>
#include <exception>
#include <string>
#include <vector>

#include <unistd.h>

#include "RunExit.hpp"
#include "Splitter.hpp"

namespace {

  // Interrupted or stopped by a scheduler: the files created so far are removed, then the
  // process ends by the signal itself, so that the shell or workflow above sees how it ended.
  // The list of outputs was built before the first was opened; nothing here allocates.
  extern "C" void removeOutputsAndDie(int sig) {
    splitter::removeCreatedOutputs();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
  }

  void handleSignals() {
    struct sigaction action = {};
    action.sa_handler = removeOutputsAndDie;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&action.sa_mask, sig);
    for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
      struct sigaction was;
      // One ignored on purpose (nohup, a background job) stays ignored.
      if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
      sigaction(sig, &action, nullptr);
    }
    // Past a file-size limit a write fails and is reported, the outputs removed; the default
    // action would end the process on the spot and leave them.
    signal(SIGXFSZ, SIG_IGN);
  }

} // namespace

int main(int argc, char **argv) {
  handleSignals();
  try {
    return splitter::run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception &e) {
    // Out of memory on a giant line, say: an ERROR line and status 1 like any failure.
    utilError(e.what());
  }
}
