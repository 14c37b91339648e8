// A wait that shows itself once it has lasted a second, as the run shows its
// waits: a line, then a dot each second after, ended when the wait ends.
#ifndef ZEVADAZ_WAIT_SHOWN_H
#define ZEVADAZ_WAIT_SHOWN_H

#include <string>
#include <utility>

#include "console.h"
#include "record.h"

namespace zevadaz {

class WaitShown {
 public:
  // `words`: the line, "Waiting for the servers to answer".
  explicit WaitShown(std::string words) : words_(std::move(words)) {}
  // Called often while waiting.
  void tick() {
    double seconds = since_.seconds();
    if (!shown_ && seconds >= 1) {
      writef("%s[..] %s%s", colorCyan(), words_.c_str(), colorReset());
      shown_ = true;
    }
    for (; shown_ && seconds >= 2 + dots_; ++dots_) writef(".");
  }
  void end() {
    if (shown_) writef("\n");
    shown_ = false;
  }

 private:
  std::string words_;
  Stopwatch since_;
  bool shown_ = false;
  int dots_ = 0;
};

}  // namespace zevadaz

#endif  // ZEVADAZ_WAIT_SHOWN_H
