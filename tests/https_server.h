// A small HTTPS/1.1 server on 127.0.0.1 for the end-to-end tests, with the
// misbehaviours the client must survive. One thread per connection.
#ifndef ZEVADAZ_HTTPS_SERVER_H
#define ZEVADAZ_HTTPS_SERVER_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct HttpRequest {
  std::string method, target;
  std::map<std::string, std::string> headers;  // names in lower case
};

struct HttpReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool gzip = false;                  // send the body gzip-encoded
  size_t stallAfter = static_cast<size_t>(-1);  // send this many body bytes, then go silent
  bool closeAtStall = false;          // ... or, instead of going silent, close the connection
  bool closeBeforeHeaders = false;    // drop the connection without answering
  bool stallBeforeHeaders = false;    // keep the connection and never answer
  bool trickleHeaders = false;        // the status line, then a header a byte at a time, never ended
  int paceMicroseconds = 0;           // pause between 16 KiB pieces of the body
  bool chunked = false;               // send the body in chunks, with no Content-Length
  bool omitLastChunk = false;         // ... and close before the last, empty chunk
  bool closeAfter = false;            // close the connection after this answer
};

using HttpHandler = std::function<HttpReply(const HttpRequest&)>;

// `data` as one whole gzip stream.
std::string gzipped(const std::string& data);

// Builds a redirect reply.
HttpReply redirectTo(const std::string& location, int status = 302);

class HttpsServer {
 public:
  enum class Mode {
    kHttps,      // TLS, then HTTP
    kSilentTcp,  // accept the connection and never say anything
    kClientCertificate,  // TLS that demands a client certificate, which nobody has
  };
  // Listens on `port` (0: any); throws when it cannot.
  HttpsServer(int port, const std::string& certFile, const std::string& keyFile, HttpHandler handler,
              Mode mode = Mode::kHttps);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const { return port_; }
  std::vector<HttpRequest> requests() const;
  int connections() const { return connections_; }
  int handshakes() const { return handshakes_; }

 private:
  void acceptLoop();
  void serve(int fd);
  void waitForStop();

  HttpHandler handler_;
  Mode mode_;
  int port_ = 0;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  void* ctx_ = nullptr;  // SSL_CTX
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0}, handshakes_{0};
  mutable std::mutex mu_;
  std::condition_variable stopped_;
  std::vector<HttpRequest> requests_;
  std::vector<int> openFds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

#endif  // ZEVADAZ_HTTPS_SERVER_H
