// The package server of a rehearsal: HEAD and GET of "/" answer, and
// /stable/tailscale-latest.pkg is a package paced so that the progress line
// can be watched, or missing. With --proxy, also an HTTP proxy on loopback
// that tunnels to it ("proxy PORT" is printed before "ready"; the tunnels it
// made are printed at the end). It answers as the organisation's
// coordination server (a key at /key?v=N) and dashboard too; with
// --servers PORT2, on PORT2 as well, where the rehearsal's build reaches
// those two by their names. Runs until it is sent SIGTERM or SIGINT.
//
//   rehearsal_server PORT CERT KEY (package|missing) [--proxy] [--servers PORT2]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <exception>
#include <memory>
#include <string>

#include "connect_proxy.h"
#include "https_server.h"

int main(int argc, char** argv) {
  bool withProxy = false;
  int serversPort = 0;
  bool usage = argc < 5;
  for (int i = 5; i < argc && !usage; ++i) {
    if (strcmp(argv[i], "--proxy") == 0)
      withProxy = true;
    else if (strcmp(argv[i], "--servers") == 0 && i + 1 < argc)
      serversPort = atoi(argv[++i]);
    else
      usage = true;
  }
  if (usage || (strcmp(argv[4], "package") != 0 && strcmp(argv[4], "missing") != 0)) {
    fprintf(stderr, "usage: %s PORT CERT KEY (package|missing) [--proxy] [--servers PORT2]\n", argv[0]);
    return 2;
  }
  bool missing = strcmp(argv[4], "missing") == 0;
  // 24 MiB of filler in 16 KiB pieces, one every 2 ms: about three seconds.
  std::string package(24u << 20, '\0');
  for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 131 + (i >> 12));
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the server's threads start
  try {
    HttpHandler answer = [&](const HttpRequest& request) {
      HttpReply reply;
      if (request.target == "/stable/tailscale-latest.pkg" && !missing) {
        reply.body = package;
        reply.paceMicroseconds = 2000;
      } else if (request.target.rfind("/key?v=", 0) == 0) {
        reply.body = R"({"legacyPublicKey":"mkey:9e1f","publicKey":"mkey:5b7a"})";
      } else if (request.target != "/") {
        reply.status = 404;
        reply.body = "Not Found\n";
      }
      return reply;
    };
    HttpsServer server(atoi(argv[1]), argv[2], argv[3], answer);
    std::unique_ptr<HttpsServer> servers;
    if (serversPort != 0) servers = std::make_unique<HttpsServer>(serversPort, argv[2], argv[3], answer);
    std::unique_ptr<ConnectProxy> proxy;
    if (withProxy) {
      proxy = std::make_unique<ConnectProxy>();
      printf("proxy %d\n", proxy->port());
    }
    printf("ready\n");
    fflush(stdout);
    int signo;
    sigwait(&stop, &signo);
    if (proxy)
      for (const std::string& target : proxy->targets()) printf("tunnel %s\n", target.c_str());
  } catch (const std::exception& e) {
    fprintf(stderr, "rehearsal server: %s\n", e.what());
    return 1;
  }
  return 0;
}
