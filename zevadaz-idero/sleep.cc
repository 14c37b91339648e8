#include "sleep.h"

#include <errno.h>
#include <time.h>

#include "settings.h"

namespace zevadaz {

long wizardMs(int seconds) { return seconds * wizardSecondMs; }

void sleepSeconds(int seconds) {
  long ms = wizardMs(seconds);
  struct timespec left = {ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace zevadaz
