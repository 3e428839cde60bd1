/*
 * Blocks every signal except the fault signals while the object lives.
 */
#include "base/async_signals.h"

#include <pthread.h>

#include <initializer_list>

namespace tavrin {

AsyncSignalsHeld::AsyncSignalsHeld() {
  sigset_t held;
  sigfillset(&held);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&held, fault);
  // The saved mask is restored as a whole, so nested scopes unwind correctly.
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

AsyncSignalsHeld::~AsyncSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace tavrin
