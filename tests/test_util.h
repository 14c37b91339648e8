// Small fixtures shared by the unit and end-to-end tests.
#ifndef ZEVADAZ_TEST_UTIL_H
#define ZEVADAZ_TEST_UTIL_H

#include <sys/types.h>

#include <functional>
#include <string>

// A private directory under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644);
std::string readFile(const std::string& path);  // "" when it cannot be read
bool exists(const std::string& path);
// Removes `path` and, when it is a directory, everything in it.
void removeTree(const std::string& path);
// Creates every missing directory above `path` (like mkdir -p of its dirname).
void makeParentDirectories(const std::string& path);

// Sets (or with unset = true removes) an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value, bool unset = false);
  ~ScopedEnv();

 private:
  std::string name_, old_;
  bool had_;
};

class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();

 private:
  std::string old_;
};

// Standard input reads `content` and then end of input, for a scope.
class ScopedStdin {
 public:
  explicit ScopedStdin(const std::string& content);
  ~ScopedStdin();

 private:
  int saved_;
};

// A pseudo-terminal of `columns` columns, its output untouched (no "\r"
// before a line end) and nothing echoed; both ends close-on-exec.
class PseudoTerminal {
 public:
  explicit PseudoTerminal(int columns);
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  bool ok() const { return slave_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  void resize(int columns);
  // Closes the program's end, once a child has it.
  void closeSlave();
  // Closes the keyboard's end: the program's reads then see the end of input.
  void closeMaster();

 private:
  int master_ = -1, slave_ = -1;
};

// pipe() with both ends close-on-exec.
bool cloexecPipe(int fds[2]);

// A close-on-exec TCP socket listening on 127.0.0.1:`port` (0: any free
// port), its port in *boundPort; -1 when it cannot listen.
int listenOnLoopback(int port, int* boundPort);

// Two free ports side by side on loopback, now: the first one, or 0.
int freePortPair();

// Where the tests' servers are: the ports built into the program under test
// (`built`, the package server's, and the one after) moved to `now` and the
// one after, as the program moves them (its ZEVADAZ_TEST_PORT). Until set,
// they stay where they were built.
void moveTestPorts(int built, int now);
// `port` where the tests' servers now are: moved, when it was one of theirs.
int movedPort(int port);

// The next connection on `listenFd`, close-on-exec, or -1 once `stopFd`
// becomes readable.
int acceptUnlessStopped(int listenFd, int stopFd);

// Everything `body` wrote to standard output.
std::string captureStdout(const std::function<void()>& body);

#endif  // ZEVADAZ_TEST_UTIL_H
