// The connection wizard: the program's whole sequence.
#ifndef ZEVADAZ_WIZARD_H
#define ZEVADAZ_WIZARD_H

namespace zevadaz {

// Runs the wizard once and returns the process's exit status (0 or 1).
int runWizard();

}  // namespace zevadaz

#endif  // ZEVADAZ_WIZARD_H
