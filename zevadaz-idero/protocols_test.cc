#include "protocols.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

#include "test_util.h"

namespace zevadaz {
namespace {

// A plain HTTP server on loopback that answers every request with a redirect to `location`.
class RedirectServer {
 public:
  explicit RedirectServer(std::string location) : location_(std::move(location)) {
    listen_ = listenOnLoopback(0, &port_);
    EXPECT_GE(listen_, 0);
    EXPECT_TRUE(cloexecPipe(stop_));
    thread_ = std::thread([this] {
      for (int fd; (fd = acceptUnlessStopped(listen_, stop_[0])) >= 0; close(fd)) {
        ++requests_;
        std::string request;
        char buf[4096];
        ssize_t n;
        while (request.find("\r\n\r\n") == std::string::npos && (n = read(fd, buf, sizeof buf)) > 0)
          request.append(buf, static_cast<size_t>(n));
        std::string reply = "HTTP/1.1 302 Found\r\nLocation: " + location_ + "\r\nContent-Length: 0\r\n\r\n";
        (void)!write(fd, reply.data(), reply.size());
      }
    });
  }
  ~RedirectServer() {
    (void)!write(stop_[1], "x", 1);
    thread_.join();
    for (int fd : {listen_, stop_[0], stop_[1]}) close(fd);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int requests() const { return requests_; }

 private:
  std::string location_;
  int listen_ = -1, port_ = 0, stop_[2] = {-1, -1};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

CURLcode fetch(bool (*restrict)(CURL*, const char*), const char* protocols, const std::string& url) {
  std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
  CURL* handle = easy.get();
  EXPECT_TRUE(restrict(handle, protocols));
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 5L);
  return curl_easy_perform(handle);
}

// Both ways of saying it keep the same rule: the text where the library has
// it, and the bitmask that macOS 12's libcurl (7.77) has instead.
TEST(ProtocolsTest, OnlyTheGivenProtocolsEvenAfterARedirect) {
  for (auto restrict : {restrictProtocols, restrictProtocolsByMask}) {
    const char* way = restrict == restrictProtocols ? "by name" : "by mask";
    RedirectServer toFtp("ftp://127.0.0.1/x");
    // https only: a plain http address is refused before any connection.
    EXPECT_EQ(fetch(restrict, "https", toFtp.url()), CURLE_UNSUPPORTED_PROTOCOL) << way;
    EXPECT_EQ(toFtp.requests(), 0) << way;
    // http too: the request is made, and its redirect to another protocol refused.
    EXPECT_EQ(fetch(restrict, "http,https", toFtp.url()), CURLE_UNSUPPORTED_PROTOCOL) << way;
    EXPECT_EQ(toFtp.requests(), 1) << way;
    // A redirect from http to http is followed (the second hop is refused again).
    RedirectServer toSelf("ftp://127.0.0.1/y");
    RedirectServer toOther(toSelf.url());
    EXPECT_EQ(fetch(restrict, "http,https", toOther.url()), CURLE_UNSUPPORTED_PROTOCOL) << way;
    EXPECT_EQ(toSelf.requests(), 1) << way;
  }
}

}  // namespace
}  // namespace zevadaz
