#include "sleep.h"

#include <errno.h>
#include <time.h>

#include "settings.h"

namespace zevadaz {

void sleepSeconds(int seconds) {
  long ms = seconds * wizardSecondMs;
  struct timespec left = {ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace zevadaz
