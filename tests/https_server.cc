/*
 * Serves scripted HTTP answers over TLS on loopback and records what each client asked for. An
 * accept thread hands each connection to a worker thread, which does the handshake, parses
 * requests one after another, passes each to the test's handler and turns the returned reply into
 * bytes or into a deliberate stall or close. The mutex guards the request log, the open sockets
 * and the stop condition. Destruction wakes every kind of wait, then joins all the threads before
 * the shared TLS context is freed.
 */
#include "https_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <stdio.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <stdexcept>

#include "test_util.h"

std::string gzipped(const std::string& data) {
  z_stream z = {};
  // Adding 16 to the 15 window bits selects the gzip wrapper instead of zlib's. The output buffer
  // is sized from deflateBound, so the single Z_FINISH call below can complete the stream.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

namespace {

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// SSL_write may take only part of the data, so this loops until all is written. False means the
// connection is of no more use, and an empty input succeeds without calling SSL_write.
bool writeAll(SSL* ssl, const char* data, size_t size) {
  while (size > 0) {
    int n = SSL_write(ssl, data, static_cast<int>(size));
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

HttpReply redirectTo(const std::string& location, int status) {
  HttpReply reply;
  reply.status = status;
  reply.headers.push_back({"Location", location});
  return reply;
}

HttpsServer::HttpsServer(int port, const std::string& certFile, const std::string& keyFile, HttpHandler handler,
                         Mode mode)
    : handler_(std::move(handler)), mode_(mode) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("cannot load " + certFile + " / " + keyFile);
  }
  if (mode == Mode::kClientCertificate) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    // The demand for a certificate now lives in the TLS context, so from here on serve() only has
    // to tell kSilentTcp from the rest.
    mode_ = Mode::kHttps;
  }
  ctx_ = ctx;
  listenFd_ = listenOnLoopback(port, &port_);
  if (listenFd_ < 0) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("cannot listen on port " + std::to_string(port));
  }
  if (!cloexecPipe(stopPipe_)) throw std::runtime_error("pipe");
  // Started last, because the thread uses the listening socket, the stop pipe and the context at
  // once.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpsServer::~HttpsServer() {
  {
    // Setting the flag under the lock keeps a worker from checking it, finding it false and then
    // sleeping through the notification.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  (void)!write(stopPipe_[1], "x", 1);
  // Once the acceptor has ended, no socket or worker can be added, so the loops below see complete
  // lists.
  acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Shutting the sockets down releases workers blocked in a read or write. The lock is dropped
    // before the joins, since each worker takes it on its way out.
    for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
  }
  stopped_.notify_all();
  for (std::thread& t : workers_) t.join();
  close(listenFd_);
  close(stopPipe_[0]);
  close(stopPipe_[1]);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::vector<HttpRequest> HttpsServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void HttpsServer::acceptLoop() {
  for (int fd; (fd = acceptUnlessStopped(listenFd_, stopPipe_[0])) >= 0;) {
    ++connections_;
    // Held while the socket is listed and its thread stored, so even a worker that ends at once
    // finds its entry to erase.
    std::lock_guard<std::mutex> lock(mu_);
    openFds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpsServer::waitForStop() {
  std::unique_lock<std::mutex> lock(mu_);
  stopped_.wait(lock, [this] { return stopping_.load(); });
}

void HttpsServer::serve(int fd) {
  SSL* ssl = nullptr;
  if (mode_ == Mode::kSilentTcp) {
    waitForStop();
  } else if (ssl = SSL_new(static_cast<SSL_CTX*>(ctx_)), SSL_set_fd(ssl, fd), SSL_accept(ssl) == 1) {
    ++handshakes_;
    // Kept across requests: bytes read past one blank line are the start of the next request.
    // Request bodies are not handled and would be parsed as a request line.
    std::string buffer;
    bool open = true;
    while (open && !stopping_) {
      size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        char chunk[4096];
        int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n <= 0) {
          open = false;
          break;
        }
        buffer.append(chunk, static_cast<size_t>(n));
      }
      if (!open) break;
      std::string head = buffer.substr(0, end);
      buffer.erase(0, end + 4);
      HttpRequest request;
      size_t lineEnd = head.find("\r\n");
      std::string first = head.substr(0, lineEnd);
      // In "HEAD / HTTP/1.1" the spaces are at 4 and 6, so the target is the one character at 5.
      size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
      request.method = first.substr(0, sp1);
      request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
      while (lineEnd != std::string::npos) {
        size_t start = lineEnd + 2;
        // Moved on before the line is examined, so skipping a line without a colon still advances.
        // The last header has no line end in head, which gives npos and ends the loop.
        lineEnd = head.find("\r\n", start);
        std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        size_t v = line.find_first_not_of(' ', colon + 1);
        request.headers[name] = v == std::string::npos ? "" : line.substr(v);
      }
      {
        // Logged before the handler runs, so requests that get no answer count too. The handler
        // itself runs outside the lock and may be called from several connections at once.
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(request);
      }
      HttpReply reply = handler_(request);
      if (reply.closeBeforeHeaders) break;
      if (reply.stallBeforeHeaders) {
        waitForStop();
        break;
      }
      if (reply.trickleHeaders) {
        std::string start = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\nX-Wait: ";
        bool written = writeAll(ssl, start.data(), start.size());
        std::unique_lock<std::mutex> lock(mu_);
        while (written && !stopped_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_.load(); })) {
          // The lock is released during the write, which may block; otherwise the destructor could
          // not set the stop flag.
          lock.unlock();
          written = writeAll(ssl, ".", 1);
          lock.lock();
        }
        break;
      }
      std::string body = reply.body;
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
      if (reply.gzip) {
        // Compressed before the length is computed, so Content-Length and stallAfter both count
        // encoded bytes.
        body = gzipped(body);
        out += "Content-Encoding: gzip\r\n";
      }
      for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
      if (reply.closeAfter) out += "Connection: close\r\n";
      if (reply.chunked)
        out += "Transfer-Encoding: chunked\r\n\r\n";
      else
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      if (!writeAll(ssl, out.data(), out.size())) break;
      // HEAD gets the headers a GET would, including the length, but no body; the connection then
      // stays open unless closeAfter is set.
      if (request.method == "HEAD") {
        if (reply.closeAfter) break;
        continue;
      }
      // Each write of at most 16 KiB is one TLS record, which the client
      // reads as one piece: the chunks it sees do not depend on timing.
      size_t limit = std::min(reply.stallAfter, body.size());
      for (size_t sent = 0; open && sent < limit; sent += 16384) {
        if (reply.paceMicroseconds > 0 && sent > 0)
          std::this_thread::sleep_for(std::chrono::microseconds(reply.paceMicroseconds));
        // With stallAfter 100000 and a larger body, six full pieces make 98304 bytes and the
        // seventh carries the remaining 1696.
        size_t piece = std::min<size_t>(16384, limit - sent);
        if (reply.chunked) {
          char size[32];
          // Chunk sizes are hexadecimal: a full piece of 16384 bytes is announced as 4000.
          snprintf(size, sizeof size, "%zx\r\n", piece);
          std::string chunk = size + body.substr(sent, piece) + "\r\n";
          open = writeAll(ssl, chunk.data(), chunk.size());
        } else {
          open = writeAll(ssl, body.data() + sent, piece);
        }
      }
      // Reached only when stallAfter is below the body size, so the client is still owed bytes
      // when the connection goes silent or closes.
      if (limit < body.size()) {
        if (!reply.closeAtStall) waitForStop();
        break;
      }
      if (reply.chunked && !reply.omitLastChunk) open = writeAll(ssl, "0\r\n\r\n", 5);
      if (reply.omitLastChunk || reply.closeAfter) break;
    }
  }
  SSL_free(ssl);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Unlisted before it is closed, because the system may reuse the number and the destructor
    // would then shut down another socket.
    openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
  }
  close(fd);
}
