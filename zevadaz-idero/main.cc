// zevadaz-idero: puts this Mac on the radod network.
#include <curl/curl.h>
#include <signal.h>

#include "descriptor.h"
#include "wizard.h"

int main() {
  // A closed standard stream would hand its number to the first socket or
  // file opened, and the prompts and children would then use that.
  zevadaz::openMissingStandardStreams();
  // Output going nowhere (a closed pipe) must not end the run: write
  // failures are ignored, and children get the default disposition back.
  signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return zevadaz::runWizard();
}
