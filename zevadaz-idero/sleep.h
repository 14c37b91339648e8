// The wizard's waits.
#ifndef ZEVADAZ_SLEEP_H
#define ZEVADAZ_SLEEP_H

namespace zevadaz {

// Sleeps `seconds` of the wizard's seconds (test builds shorten them), whatever signals arrive.
void sleepSeconds(int seconds);

// Sleeps `ms` milliseconds, whatever signals arrive.
void sleepMs(long ms);

// `seconds` of the wizard's seconds, in milliseconds.
long wizardMs(int seconds);

}  // namespace zevadaz

#endif  // ZEVADAZ_SLEEP_H
