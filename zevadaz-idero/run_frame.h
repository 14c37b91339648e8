// How a run starts, and how a failed one ends: the record's first lines,
// the banner, and whom to ask for help.
#ifndef ZEVADAZ_RUN_FRAME_H
#define ZEVADAZ_RUN_FRAME_H

#include <string>

namespace zevadaz {

// A run of the wizard, or a check that changes nothing (--check).
enum class Mode { kRun, kCheck };

// The start: the record, the signals, the banner. False when this copy
// cannot run here (as root, or without its CA file).
bool startRun(Mode mode = Mode::kRun);

// The record's path as the user would type it: "~/..." under their home.
std::string recordPathShown();

// After a fatal ending: whom to ask, and to send them the record of this
// `what` ("run", "check"); with `blankAfter`, an empty line after them.
void showWhereToGetHelp(const char* what = "run", bool blankAfter = true);

// Fatal points end here, the error and what explains it already on screen:
// the help lines, the record's end, Enter; returns the exit status, 1.
int fail();

}  // namespace zevadaz

#endif  // ZEVADAZ_RUN_FRAME_H
