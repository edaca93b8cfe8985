#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace Zavora {

class TSettingsStore;

struct TRestServerOptions {
  std::string Host = "127.0.0.1";
  int Port = 0; // 0: a free port, see GetPort
  // HTTPS when both are given (PEM files).
  std::string CertificateFile, KeyFile;
  std::size_t MaxBodyBytes = 1024 * 1024;
  std::chrono::seconds ReadTimeout{10}, WriteTimeout{10};
  // Workers kept ready, and the most connections served at once: a kept-alive connection holds
  // its worker (and the worker's database connection) until it is closed or idle too long.
  int Threads = 8, MaxConnections = 64;

  // The settings of section "Rest": CertificateFile, KeyFile, MaxBodyKB, TimeoutSeconds, Threads, MaxConnections.
  static TRestServerOptions FromSettings(TSettingsStore& ASettings, const std::string& AListen);
};

// The HTTP server of the REST API: /api/v1/{root}/... goes to the module that publishes
// that root, after the caller's bearer token was checked for it. Refusals answer
// {"error":{"code":...,"message":...}}; every call writes one log line (never the token).
class TRestServer {
public:
  explicit TRestServer(TRestServerOptions AOptions);
  ~TRestServer();
  TRestServer(const TRestServer&) = delete;
  TRestServer& operator=(const TRestServer&) = delete;

  // Binds and serves on a thread of its own; throws EZAVException when the address cannot be bound
  // or the certificate cannot be read.
  void Start();
  void Stop();
  int GetPort() const { return FPort; }
  bool IsHttps() const { return FHttps; }

private:
  void InstallRoutes();
  TRestServerOptions FOptions;
  std::unique_ptr<httplib::Server> FServer;
  std::unique_ptr<struct TRestServerThread> FThread;
  int FPort = 0;
  bool FHttps = false;
  int FListenSocket = -1;
};

} // namespace Zavora
