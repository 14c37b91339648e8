/*
 * Turns the wizard's seconds into milliseconds and sleeps them out, going on with the time left
 * after a signal.
 */
#include "sleep.h"

#include <errno.h>
#include <time.h>

#include "settings.h"

namespace zevadaz {

long wizardMs(int seconds) { return seconds * wizardSecondMs; }

void sleepMs(long ms) {
  struct timespec left = {ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void sleepSeconds(int seconds) { sleepMs(wizardMs(seconds)); }

}  // namespace zevadaz
