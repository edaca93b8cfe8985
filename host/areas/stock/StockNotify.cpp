/*
 * Routes supplier reports to the stock notifiers through one process-wide dispatcher, built on
 * first use. Each client enrols itself when constructed and leaves when destroyed; Post queues a
 * report and starts the worker thread on its first call. The worker takes reports one at a time
 * and hands each to every enrolled client whose ident matches the report's notifier ident and
 * whose handler is set. A thrown std::exception goes to the installed error handler, or to
 * std::cerr when none is set. FLock guards the queue and the flags, and FClientsLock guards the
 * client list for the whole of a delivery.
 */
#include "areas/stock/StockNotify.h"

#include "core/base/Lists.h"
#include "core/db/Database.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace Zavora {

namespace {
// Delivers posted reports on one thread of its own, in the order they were posted.
class TDispatcher {
public:
  // Reports still queued are delivered before the worker exits, because Run breaks only once the
  // queue is empty.
  ~TDispatcher() {
    {
      std::lock_guard L(FLock);
      FStop = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
  }

  void Add(TZAVArticleStockNotifyClient* AClient) {
    std::lock_guard L(FClientsLock);
    FClients.push_back(AClient);
  }
  void Remove(TZAVArticleStockNotifyClient* AClient) {
    std::lock_guard L(FClientsLock); // held while a report is delivered
    std::erase(FClients, AClient);
  }

  void Post(TArticleSupplierReport AReport) {
    {
      std::lock_guard L(FLock);
      FQueue.push_back(std::move(AReport));
      // The thread is started while FLock is held, so two first posts cannot both create it.
      if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
    }
    FWake.notify_all();
  }

  bool WaitIdle(std::chrono::milliseconds ATimeout) {
    std::unique_lock L(FLock);
    // Also true at once when nothing was ever posted; false once the timeout passes.
    return FIdle.wait_for(L, ATimeout, [this] { return FQueue.empty() && !FBusy; });
  }

  void SetErrorHandler(std::function<void(const std::string&)> AHandler) {
    std::lock_guard L(FLock);
    FOnError = std::move(AHandler);
  }

private:
  void Run() {
    for (;;) {
      TArticleSupplierReport R;
      std::function<void(const std::string&)> OnError;
      {
        std::unique_lock L(FLock);
        FWake.wait(L, [this] { return FStop || !FQueue.empty(); });
        if (FQueue.empty()) break;
        R = std::move(FQueue.front());
        FQueue.pop_front();
        // FBusy keeps WaitIdle from reporting idle after the pop but before the delivery ends.
        FBusy = true;
        OnError = FOnError;
      }
      // Delivered without FLock held, so a handler may post further reports.
      Deliver(R, OnError);
      {
        std::lock_guard L(FLock);
        FBusy = false;
      }
      FIdle.notify_all();
    }
    // Gives back the database connection this worker thread used.
    if (auto* Db = DB::TDatabase::GetDefault()) Db->ReleaseThreadConnection();
  }

  void Deliver(const TArticleSupplierReport& R, const std::function<void(const std::string&)>& AOnError) {
    std::lock_guard L(FClientsLock);
    for (auto* C : FClients) {
      // The ident compares without regard to ASCII case.
      if (!SameText(C->GetIdent(), R.NotifierIdent) || !C->OnSupplierNotify) continue;
      try {
        C->OnSupplierNotify(C, R);
      } catch (const std::exception& E) {
        std::string Text = "the supplier report of the item " + R.ItemUID + " failed: " + E.what();
        if (AOnError)
          AOnError(Text);
        else
          std::cerr << Text << '\n';
      }
    }
  }

  std::mutex FLock, FClientsLock;
  std::condition_variable FWake, FIdle;
  std::deque<TArticleSupplierReport> FQueue;
  std::vector<TZAVArticleStockNotifyClient*> FClients;
  std::function<void(const std::string&)> FOnError;
  std::thread FThread;
  bool FStop = false, FBusy = false;
};

TDispatcher& Dispatcher() {
  static TDispatcher D;
  return D;
}
} // namespace

TZAVArticleStockNotifyClient::TZAVArticleStockNotifyClient(std::string AIdent, std::string ACaption)
    : FIdent(std::move(AIdent)), FCaption(std::move(ACaption)) {
  Dispatcher().Add(this);
}

TZAVArticleStockNotifyClient::~TZAVArticleStockNotifyClient() { Dispatcher().Remove(this); }

void TArticleStockNotify::Post(TArticleSupplierReport AReport) { Dispatcher().Post(std::move(AReport)); }
bool TArticleStockNotify::WaitIdle(std::chrono::milliseconds ATimeout) { return Dispatcher().WaitIdle(ATimeout); }
void TArticleStockNotify::SetErrorHandler(std::function<void(const std::string& AText)> AHandler) { Dispatcher().SetErrorHandler(std::move(AHandler)); }

} // namespace Zavora
