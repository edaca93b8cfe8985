#pragma once
#include "areas/stock/ArticleStock.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace Zavora {

// A data module's stock notifier: the stock area tells it what the purchasing side
// learnt of the items its storages booked. Reports are posted: they arrive on the
// notifier thread after the call that caused them returned, one at a time, in order.
class TZAVArticleStockNotifyClient {
public:
  using TSupplierNotify = std::function<void(TZAVArticleStockNotifyClient* ASender, const TArticleSupplierReport& AReport)>;
  TZAVArticleStockNotifyClient(std::string AIdent, std::string ACaption);
  // Waits for a report being delivered to this notifier.
  ~TZAVArticleStockNotifyClient();
  TZAVArticleStockNotifyClient(const TZAVArticleStockNotifyClient&) = delete;
  TZAVArticleStockNotifyClient& operator=(const TZAVArticleStockNotifyClient&) = delete;

  const std::string& GetIdent() const { return FIdent; }
  const std::string& GetCaption() const { return FCaption; }
  TSupplierNotify OnSupplierNotify;

private:
  std::string FIdent, FCaption;
};

class TArticleStockNotify {
public:
  // Queues a report for the notifier it names; a report for no notifier is dropped.
  static void Post(TArticleSupplierReport AReport);
  // True when every report posted so far was delivered within the time.
  static bool WaitIdle(std::chrono::milliseconds ATimeout);
  // A handler that throws is reported here (the programs log it).
  static void SetErrorHandler(std::function<void(const std::string& AText)> AHandler);
};

} // namespace Zavora
