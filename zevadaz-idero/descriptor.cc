#include "descriptor.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace zevadaz {

Error makePipe(Descriptor* readEnd, Descriptor* writeEnd) {
  int fds[2];
  if (pipe(fds) != 0) return Error::fail(strerror(errno));
  readEnd->reset(fds[0]);
  writeEnd->reset(fds[1]);
  // No pipe2 on macOS; the program is single-threaded, so no child can be
  // started between pipe() and these calls.
  if (fcntl(fds[0], F_SETFD, FD_CLOEXEC) != 0 || fcntl(fds[1], F_SETFD, FD_CLOEXEC) != 0)
    return Error::fail(strerror(errno));
  return Error::none();
}

size_t writeAll(int fd, const char* data, size_t size) {
  size_t written = 0;
  while (written < size) {
    ssize_t n = write(fd, data + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  return written;
}

void openMissingStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself.
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd && opened >= 0) close(opened);
  }
}

}  // namespace zevadaz
