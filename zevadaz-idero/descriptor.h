// An owned file descriptor, closed when it goes out of scope.
#ifndef ZEVADAZ_DESCRIPTOR_H
#define ZEVADAZ_DESCRIPTOR_H

#include <unistd.h>

#include "error.h"

namespace zevadaz {

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Writes all `size` bytes of `data` to `fd`, writing again after a short
// write or a signal's interruption; returns how many were written, fewer
// when a write failed (errno then says why). Safe in a signal handler.
size_t writeAll(int fd, const char* data, size_t size);

// A pipe whose two ends are both close-on-exec.
Error makePipe(Descriptor* readEnd, Descriptor* writeEnd);

// Opens the null device on any of descriptors 0, 1 and 2 that is closed, so
// that no socket or file of the program's own can take their place.
void openMissingStandardStreams();

}  // namespace zevadaz

#endif  // ZEVADAZ_DESCRIPTOR_H
