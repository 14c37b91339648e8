/*
 * Runs the steps in a fixed order over one shared Run, each building on what earlier ones left
 * there; the first failed check ends the sequence with fail()'s status.
 */
#include "wizard.h"

#include "client_setup.h"
#include "internet.h"
#include "policy.h"
#include "run_frame.h"
#include "session.h"
#include "usable.h"

namespace zevadaz {

int runWizard() {
  Run run;
  if (!startRun()) return fail();
  if (!checkInternet()) return fail();
  if (!findOrInstallClient(&run)) return fail();
  if (!startClientService(&run)) return fail();
  if (!checkManagedServer(&run)) return fail();
  if (!checkClientVersion(&run)) return fail();
  // Repeated because the version step takes the Run by pointer and may have changed it since the
  // first check.
  if (!checkManagedServer(&run)) return fail();
  // These two steps return nothing tested here, so neither can end the run by itself.
  chooseAccount(&run);
  if (!connect(&run)) return fail();
  showClientStatus(run);
  if (!confirmUsable(&run)) return fail();
  return showConnected(run);
}

}  // namespace zevadaz
