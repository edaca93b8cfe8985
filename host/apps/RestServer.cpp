/*
 * Serves the REST API over cpp-httplib, with HTTPS when the settings name both a certificate and a
 * key. FromSettings turns the --listen text and the "Rest" settings into clamped options. The
 * constructor picks the server kind and installs the routes, which send each /api/v1/{root}/...
 * request through the bearer-token check to the global API registry. A pre-routing handler and a
 * logger share two thread_local values, the caller and the start time, so each request's log line
 * carries its own timing and token name. Start binds, widens the listen backlog and runs the
 * accept loop on its own thread; Stop and the destructor end it.
 */
#include "RestServer.h"

#include "core/base/Exceptions.h"
#include "core/base/Variant.h"
#include "core/rest/ApiTokens.h"
#include "core/rest/RestApi.h"
#include "core/settings/Settings.h"
#include "core/tools/Log.h"
#include "RestWorkerPool.h"

#include <httplib.h>

#include <sys/socket.h>

#include <atomic>
#include <thread>

namespace Zavora {

// Ended becomes true once listen_after_bind returns, even if it ended at once. This lets Start
// stop waiting for is_running when the loop never started.
struct TRestServerThread {
  std::thread Thread;
  std::atomic<bool> Ended{false};
};

namespace {
// What the log line of the call on this thread names as the caller.
thread_local std::string GCaller;
// Set by the pre-routing handler on the same worker thread that later runs the logger, so the
// logged time spans routing, the handler and the answer.
thread_local std::chrono::steady_clock::time_point GStart;

// Every refusal built here uses the JSON error body from RestErrorBody with the content type
// application/json. Callers therefore get the same shape whatever the failure.
void SendError(httplib::Response& ARes, int AStatus, const std::string& ACode, const std::string& AMessage) {
  ARes.status = AStatus;
  ARes.set_content(RestErrorBody(ACode, AMessage), "application/json");
}

// Returns the text after the case-sensitive prefix "Bearer ". For example, "Bearer abc" gives
// "abc". A bare "Bearer ", another scheme or a missing header gives an empty string, which Serve
// answers with 401.
std::string BearerToken(const httplib::Request& AReq) {
  auto V = AReq.get_header_value("Authorization");
  constexpr std::string_view Prefix = "Bearer ";
  if (V.size() <= Prefix.size() || V.compare(0, Prefix.size(), Prefix) != 0) return {};
  return V.substr(Prefix.size());
}

// The route pattern splits the path into two captures: "/api/v1/orders/12/lines" gives Root
// "orders" and Path "12/lines". The token is checked against that root before any dispatch. An
// invalid token leaves GCaller empty, so the log names no caller. A forbidden or valid token sets
// GCaller to the token name the check reported.
void Serve(const httplib::Request& AReq, httplib::Response& ARes) {
  const std::string Root = AReq.matches[1];
  TRestRequest Request;
  Request.Method = AReq.method;
  Request.Path = AReq.matches[2];
  for (const auto& [K, V] : AReq.params) Request.Query.emplace(K, V);
  Request.Body = AReq.body;
  const std::string Token = BearerToken(AReq);
  if (Token.empty()) return SendError(ARes, 401, "unauthorized", "a bearer token is required");
  switch (TApiTokens::Check(Token, Root, Request.TokenName)) {
    case TApiTokens::TCheck::tcInvalid: return SendError(ARes, 401, "unauthorized", "the token is not valid");
    case TApiTokens::TCheck::tcForbidden:
      GCaller = Request.TokenName;
      return SendError(ARes, 403, "forbidden", "the token is not allowed for this API");
    case TApiTokens::TCheck::tcValid: break;
  }
  GCaller = Request.TokenName;
  TRestResponse Response;
  // Dispatch returns false when no module publishes the root, which is answered as 404 naming the
  // root. The module's own status, body and content type are passed on unchanged.
  if (!TRestApiRegistry::Global().Dispatch(Root, Request, Response)) return SendError(ARes, 404, "not_found", "no API \"" + Root + "\"");
  ARes.status = Response.Status;
  ARes.set_content(Response.Body, Response.ContentType.c_str());
}

// ERestError is caught first, so its own status and code reach the caller. Any other
// std::exception is answered as a generic 500, and its text goes only to the log.
void Guarded(const httplib::Request& AReq, httplib::Response& ARes) {
  try {
    Serve(AReq, ARes);
  } catch (const ERestError& E) {
    SendError(ARes, E.GetStatus(), E.GetCode(), E.what());
  } catch (const std::exception& E) {
    // The caller learns no internals; the log has them.
    TLog::Error("REST " + AReq.method + " " + AReq.path + ": " + E.what());
    SendError(ARes, 500, "internal_error", "the request failed; the server's log has the details");
  }
}

struct TStatusText {
  const char* Code;
  const char* Message;
};
// Gives the error code and message for statuses that no route answered. For example, 413 gives
// "payload_too_large". Any unlisted status from 500 up gives "internal_error", and any other
// unlisted status, such as 401, gives "error".
TStatusText DefaultText(int AStatus) {
  switch (AStatus) {
    case 400: return {"bad_request", "the request is malformed"};
    case 404: return {"not_found", "no such route"};
    case 405: return {"method_not_allowed", "the method is not allowed here"};
    case 408: return {"request_timeout", "the request took too long"};
    case 413: return {"payload_too_large", "the request body is too large"};
    case 414: return {"uri_too_long", "the request line is too long"};
    default: return AStatus >= 500 ? TStatusText{"internal_error", "the request failed"} : TStatusText{"error", "the request was refused"};
  }
}
} // namespace

// Splits at the last colon, so "[::1]:8470" gives Host "[::1]", and the brackets are then stripped
// to "::1". A port outside 0..65535, missing digits or a missing colon throws an exception. Port 0
// asks for a free port. Each setting is clamped into range: MaxBodyKB lies in 1..1048576 and is
// turned into bytes, so the default 1024 gives 1 MiB. MaxConnections is raised to at least
// Threads, so Threads 16 with MaxConnections 8 gives 16.
TRestServerOptions TRestServerOptions::FromSettings(TSettingsStore& ASettings, const std::string& AListen) {
  TRestServerOptions O;
  auto Colon = AListen.rfind(':');
  std::int64_t Port = 0;
  if (Colon == std::string::npos || !TryStrToInt64(AListen.substr(Colon + 1), Port) || Port < 0 || Port > 65535)
    throw EZAVException("--listen expects host:port, not \"" + AListen + "\"");
  O.Host = AListen.substr(0, Colon);
  if (O.Host.size() > 2 && O.Host.front() == '[' && O.Host.back() == ']') O.Host = O.Host.substr(1, O.Host.size() - 2);
  O.Port = static_cast<int>(Port);
  O.CertificateFile = ASettings.ReadString("Rest", "CertificateFile");
  O.KeyFile = ASettings.ReadString("Rest", "KeyFile");
  O.MaxBodyBytes = static_cast<std::size_t>(std::clamp<std::int64_t>(ASettings.ReadInt64("Rest", "MaxBodyKB", 1024), 1, 1024 * 1024)) * 1024;
  auto Timeout = std::chrono::seconds(std::clamp<std::int64_t>(ASettings.ReadInt64("Rest", "TimeoutSeconds", 10), 1, 3600));
  O.ReadTimeout = O.WriteTimeout = Timeout;
  O.Threads = static_cast<int>(std::clamp<std::int64_t>(ASettings.ReadInt64("Rest", "Threads", 8), 1, 256));
  O.MaxConnections = static_cast<int>(std::clamp<std::int64_t>(ASettings.ReadInt64("Rest", "MaxConnections", 64), O.Threads, 1024));
  return O;
}

// The certificate and the key must be given both or neither. An unreadable pair throws an
// exception before any route is installed.
TRestServer::TRestServer(TRestServerOptions AOptions) : FOptions(std::move(AOptions)) {
  if (FOptions.CertificateFile.empty() != FOptions.KeyFile.empty()) throw EZAVException("HTTPS needs both a certificate file and a key file");
  if (!FOptions.CertificateFile.empty()) {
    auto S = std::make_unique<httplib::SSLServer>(FOptions.CertificateFile.c_str(), FOptions.KeyFile.c_str());
    if (!S->is_valid()) throw EZAVException("the certificate " + FOptions.CertificateFile + " or its key " + FOptions.KeyFile + " cannot be read");
    FServer = std::move(S);
    FHttps = true;
  } else
    FServer = std::make_unique<httplib::Server>();
  InstallRoutes();
}

TRestServer::~TRestServer() { Stop(); }

void TRestServer::InstallRoutes() {
  auto& S = *FServer;
  const int Threads = FOptions.Threads, MaxConnections = FOptions.MaxConnections;
  // httplib calls this factory to make its task queue. Threads and MaxConnections are captured by
  // value, so the pool does not depend on FOptions afterwards.
  S.new_task_queue = [Threads, MaxConnections] { return new TRestWorkerPool(Threads, MaxConnections); };
  // Not the library's SO_REUSEPORT: a second server on the same port must fail, not share it.
  S.set_socket_options([this](socket_t ASocket) {
    int Yes = 1;
    ::setsockopt(ASocket, SOL_SOCKET, SO_REUSEADDR, &Yes, sizeof Yes);
    // Kept so that Start can listen again on this socket with a larger backlog once the library
    // has bound it.
    FListenSocket = ASocket;
  });
  S.set_payload_max_length(FOptions.MaxBodyBytes);
  S.set_read_timeout(FOptions.ReadTimeout);
  S.set_write_timeout(FOptions.WriteTimeout);
  S.set_tcp_nodelay(true); // small answers on kept-alive connections would wait for delayed acknowledgements
  S.set_keep_alive_timeout(5);
  S.set_keep_alive_max_count(10000);
  // Workers serve many requests in turn, so the thread_local caller and start time are reset here
  // for each request. Returning Unhandled lets routing go on to the handlers.
  S.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    GCaller.clear();
    GStart = std::chrono::steady_clock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // The root may contain only letters, digits, '_' and '-'. Any other path falls through to the
  // error handler as 404.
  const char* Pattern = R"(/api/v1/([A-Za-z0-9_\-]+)/(.*))";
  S.Get(Pattern, Guarded);
  S.Post(Pattern, Guarded);
  S.Put(Pattern, Guarded);
  S.Patch(Pattern, Guarded);
  S.Delete(Pattern, Guarded);
  S.Options(Pattern, Guarded);
  // Whatever the routes did not answer (an unknown path, a body over the limit) still gets a JSON error.
  S.set_error_handler([](const httplib::Request&, httplib::Response& ARes) {
    // Only an empty body is filled in, so a JSON error already set by SendError is kept. The
    // library's own refusals, such as 404 or 413, get the default code and message.
    if (ARes.body.empty()) SendError(ARes, ARes.status, DefaultText(ARes.status).Code, DefaultText(ARes.status).Message);
  });
  S.set_exception_handler([](const httplib::Request&, httplib::Response& ARes, std::exception_ptr) {
    SendError(ARes, 500, "internal_error", "the request failed; the server's log has the details");
  });
  S.set_logger([](const httplib::Request& AReq, const httplib::Response& ARes) {
    // Reads the GStart set by this thread's pre-routing handler for the same request.
    auto Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - GStart).count();
    char Time[32];
    std::snprintf(Time, sizeof Time, "%.1f ms", Ms);
    TLog::Info("REST " + AReq.remote_addr + " " + AReq.method + " " + AReq.path + " " + std::to_string(ARes.status) + " " +
               std::to_string(ARes.body.size()) + " bytes " + Time + (GCaller.empty() ? "" : " token \"" + GCaller + "\""));
  });
}

// A second call while running does nothing. A port of 0 takes whatever free port bind_to_any_port
// returns, which GetPort then reports. A failed bind on a given port is turned into -1 so that it
// throws.
void TRestServer::Start() {
  if (FThread) return;
  if (FOptions.Port == 0)
    FPort = FServer->bind_to_any_port(FOptions.Host.c_str());
  else
    FPort = FServer->bind_to_port(FOptions.Host.c_str(), FOptions.Port) ? FOptions.Port : -1;
  if (FPort <= 0) throw EZAVException("the REST API cannot listen on " + FOptions.Host + ":" + std::to_string(FOptions.Port));
  // The library listens with a backlog of 5: a burst of terminals connecting while the
  // accepting thread waits for a core would lose their SYNs and retry only a second or
  // more later. Listening again on the bound socket only raises the backlog.
  if (FListenSocket >= 0 && ::listen(FListenSocket, SOMAXCONN) != 0) TLog::Warning("REST: the listen backlog stays small");
  FThread = std::make_unique<TRestServerThread>();
  // The lambda sets Ended after listen_after_bind returns, whether the loop stopped or failed to
  // start.
  FThread->Thread = std::thread([this] {
    FServer->listen_after_bind();
    FThread->Ended = true;
  });
  // The library's stop() does nothing before its loop runs: a Stop right after Start would
  // leave the thread waiting in accept for good.
  while (!FServer->is_running() && !FThread->Ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  TLog::Info(std::string("REST API listening on ") + (FHttps ? "https://" : "http://") + FOptions.Host + ":" + std::to_string(FPort));
}

// Does nothing when not started. stop() ends the accept loop before the join waits for the serving
// thread. Resetting FThread lets a later Start run again.
void TRestServer::Stop() {
  if (!FThread) return;
  FServer->stop();
  if (FThread->Thread.joinable()) FThread->Thread.join();
  FThread.reset();
}

} // namespace Zavora
