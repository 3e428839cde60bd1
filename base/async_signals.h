// Keeps asynchronous signals from interrupting the calling thread for a
// scope: they stay pending and are handled when it ends.
#pragma once

#include <signal.h>

namespace tavrin {

// The web engine stops the main thread for its garbage collector with a
// signal whose handler returns with errno set to EINTR. Code that clears
// errno, calls a library function and then reads errno (the JSON parser
// telling an integer from an overflow, for one) takes that for its own
// error. Faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) are never
// held: a fault with its signal blocked would end the process unreported.
class AsyncSignalsHeld {
 public:
  AsyncSignalsHeld();
  ~AsyncSignalsHeld();
  AsyncSignalsHeld(const AsyncSignalsHeld&) = delete;
  AsyncSignalsHeld& operator=(const AsyncSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace tavrin
