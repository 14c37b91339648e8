// A plain HTTP proxy on 127.0.0.1 that only tunnels (CONNECT) to loopback,
// recording the targets it was asked for; or that answers every request
// from the `refuseFrom`-th on with a refusal (403, or 407 asking for a name
// and password).
#ifndef ZEVADAZ_CONNECT_PROXY_H
#define ZEVADAZ_CONNECT_PROXY_H

#include <stddef.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ConnectProxy {
 public:
  // Listens on an ephemeral port; throws when it cannot.
  explicit ConnectProxy(int refusal = 0, size_t refuseFrom = 1);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // Set before the first request: CONNECTs to port 443 go to `port` on
  // loopback (the organisation's servers, by their names); and only those
  // to `host` are refused, with `status` (403, 407...).
  void tunnel443To(int port) { port443_ = port; }
  void refuseOnly(const std::string& host, int status) {
    refusedHost_ = host;
    refusal_ = status;
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::vector<std::string> targets() const;

 private:
  void acceptLoop();
  void tunnel(int client);

  int refusal_ = 0;
  int port443_ = 443;
  std::string refusedHost_;
  size_t refuseFrom_ = 1;
  int port_ = 0;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::vector<std::string> targets_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

#endif  // ZEVADAZ_CONNECT_PROXY_H
