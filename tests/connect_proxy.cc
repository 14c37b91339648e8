/*
 * Tunnels CONNECT requests to ports on loopback, so that a test can see or refuse what goes
 * through a proxy. One thread accepts connections and gives each a worker, which reads the
 * request, notes its target and then refuses it or copies bytes both ways. Destruction stops the
 * threads through a flag and a pipe; the list of targets is shared under a mutex.
 */
#include "connect_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "test_util.h"


ConnectProxy::ConnectProxy(int refusal, size_t refuseFrom) : refusal_(refusal), refuseFrom_(refuseFrom) {
  listenFd_ = listenOnLoopback(0, &port_);
  if (listenFd_ < 0 || !cloexecPipe(stopPipe_)) throw std::runtime_error("proxy cannot listen");
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ConnectProxy::~ConnectProxy() {
  // The tunnels poll the pipe without reading it, so one byte wakes them all. The acceptor is
  // joined first because it adds to workers_, and the descriptors close last, when no thread uses
  // them.
  stopping_ = true;
  (void)!write(stopPipe_[1], "x", 1);
  acceptor_.join();
  for (std::thread& t : workers_) t.join();
  close(listenFd_);
  close(stopPipe_[0]);
  close(stopPipe_[1]);
}

std::vector<std::string> ConnectProxy::targets() const {
  std::lock_guard<std::mutex> lock(mu_);
  return targets_;
}

void ConnectProxy::acceptLoop() {
  for (int fd; (fd = acceptUnlessStopped(listenFd_, stopPipe_[0])) >= 0;)
    workers_.emplace_back([this, fd] { tunnel(fd); });
}

void ConnectProxy::tunnel(int client) {
  std::string head;
  char buf[16384];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = read(client, buf, sizeof buf);
    if (n <= 0) {
      close(client);
      return;
    }
    head.append(buf, static_cast<size_t>(n));
  }
  std::string line = head.substr(0, head.find("\r\n"));
  std::string target = line.substr(line.find(' ') + 1);
  target = target.substr(0, target.find(' '));
  size_t number;
  {
    std::lock_guard<std::mutex> lock(mu_);
    targets_.push_back(line.substr(0, line.find(' ')) + " " + target);
    // Taken under the same lock, so that simultaneous requests get different numbers, starting at
    // 1.
    number = targets_.size();
  }
  // With refuseFrom_ at 2 the first request passes and later ones are refused. The colon keeps a
  // host from matching a longer name that begins with it.
  bool refused = refusedHost_.empty() ? number >= refuseFrom_ : target.rfind(refusedHost_ + ":", 0) == 0;
  if (refusal_ != 0 && refused) {
    std::string answer = refusal_ == 407 ? "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                           "Proxy-Authenticate: Basic realm=\"office\"\r\n"
                                         : "HTTP/1.1 " + std::to_string(refusal_) + " Refused\r\n";
    answer += "Content-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!write(client, answer.data(), answer.size());
    close(client);
    return;
  }
  int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  int port = std::stoi(target.substr(target.rfind(':') + 1));
  addr.sin_port = htons(static_cast<uint16_t>(port == 443 ? port443_ : port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (line.rfind("CONNECT ", 0) != 0 || connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const char refused[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    (void)!write(client, refused, sizeof refused - 1);
    close(server);
    close(client);
    return;
  }
  const char established[] = "HTTP/1.1 200 Connection established\r\n\r\n";
  (void)!write(client, established, sizeof established - 1);
  pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
  while (!stopping_) {
    if (poll(fds, 3, -1) < 0 || fds[2].revents) break;
    // If both sides are ready the client goes first; the server's data waits for the next poll.
    int from = (fds[0].revents ? 0 : 1);
    ssize_t n = read(fds[from].fd, buf, sizeof buf);
    if (n <= 0 || write(fds[1 - from].fd, buf, static_cast<size_t>(n)) != n) break;
  }
  close(server);
  close(client);
}
