#include "test_util.h"

#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
  char pattern[] = "/tmp/zevadaz-test-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() { removeTree(path_); }

void removeTree(const std::string& path) {
  // Depth first, so a directory is already empty when remove() reaches it; links are not followed
  // by the walk. A nonzero result from remove() ends the walk early.
  nftw(
      path.c_str(),
      [](const char* p, const struct stat*, int, struct FTW*) {
        chmod(p, 0700);
        return remove(p);
      },
      16, FTW_DEPTH | FTW_PHYS);
}

void writeFile(const std::string& path, const std::string& content, mode_t mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  // The umask limits the mode of a new file and an existing file keeps its old one, so the mode is
  // set explicitly.
  chmod(path.c_str(), mode);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat looks at a link itself, so a dangling link exists.
  return lstat(path.c_str(), &st) == 0;
}

void makeParentDirectories(const std::string& path) {
  // For "/a/b/c" this makes "/a" and "/a/b", never "/a/b/c"; mkdir simply fails for those already
  // there.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0755);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value, bool unset) : name_(name) {
  const char* old = getenv(name);
  had_ = old != nullptr;
  // Copied now, because setenv or unsetenv may invalidate the pointer from getenv.
  if (had_) old_ = old;
  if (unset)
    unsetenv(name);
  else
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedCwd::ScopedCwd(const std::string& dir) {
  char buf[4096];
  old_ = getcwd(buf, sizeof buf) ? buf : "/";
  if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed");
}

ScopedCwd::~ScopedCwd() {
  if (chdir(old_.c_str()) != 0) perror("chdir");
}

ScopedStdin::ScopedStdin(const std::string& content) {
  FILE* f = tmpfile();
  fwrite(content.data(), 1, content.size(), f);
  // Descriptor 0 will share this file's offset, so the bytes must be written out and the offset
  // set back to 0 first.
  fflush(f);
  lseek(fileno(f), 0, SEEK_SET);
  saved_ = dup(STDIN_FILENO);
  dup2(fileno(f), STDIN_FILENO);
  fclose(f);
}

ScopedStdin::~ScopedStdin() {
  dup2(saved_, STDIN_FILENO);
  close(saved_);
}

std::string captureStdout(const std::function<void()>& body) {
  // Text buffered earlier goes to the real output, not into the capture.
  fflush(stdout);
  FILE* f = tmpfile();
  int saved = dup(STDOUT_FILENO);
  dup2(fileno(f), STDOUT_FILENO);
  body();
  // What body() left in the buffer must reach the file before descriptor 1 is switched back.
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string out;
  rewind(f);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

PseudoTerminal::PseudoTerminal(int columns) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
  const char* name = ptsname(master_);
  if (!name) return;
  slave_ = open(name, O_RDWR | O_NOCTTY);
  // On any early return slave_ stays -1, which is how ok() reports failure.
  if (slave_ < 0) return;
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  struct termios mode;
  tcgetattr(slave_, &mode);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  tcsetattr(slave_, TCSANOW, &mode);
  resize(columns);
}

PseudoTerminal::~PseudoTerminal() {
  closeSlave();
  closeMaster();
}

void PseudoTerminal::resize(int columns) {
  struct winsize size = {};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(slave_, TIOCSWINSZ, &size);
}

void PseudoTerminal::closeSlave() {
  if (slave_ >= 0) close(slave_);
  // The -1 makes a second close, such as the destructor's, do nothing.
  slave_ = -1;
}

void PseudoTerminal::closeMaster() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

bool cloexecPipe(int fds[2]) {
  return pipe(fds) == 0 && fcntl(fds[0], F_SETFD, FD_CLOEXEC) == 0 && fcntl(fds[1], F_SETFD, FD_CLOEXEC) == 0;
}

int listenOnLoopback(int port, int* boundPort) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  int one = 1;
  // Lets a fixed port be bound again soon after an earlier server on it has closed.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  *boundPort = ntohs(addr.sin_port);
  return fd;
}

int freePortPair() {
  for (int tries = 0; tries < 64; ++tries) {
    int first = 0, second = 0;
    int a = listenOnLoopback(0, &first);
    if (a < 0) return 0;
    int b = first < 65535 ? listenOnLoopback(first + 1, &second) : -1;
    close(a);
    if (b >= 0) {
      close(b);
      return first;
    }
  }
  return 0;
}

namespace {
int builtPort = 0, nowPort = 0;
}  // namespace

void moveTestPorts(int built, int now) {
  builtPort = built;
  nowPort = now;
}

int movedPort(int port) {
  if (builtPort == 0 || port < builtPort || port > builtPort + 1) return port;
  return port - builtPort + nowPort;
}

int acceptUnlessStopped(int listenFd, int stopFd) {
  for (;;) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // Checked before accepting, so a stop wins over a waiting connection.
    if (fds[1].revents) return -1;
    int fd = accept(listenFd, nullptr, nullptr);
    if (fd < 0) continue;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
  }
}
