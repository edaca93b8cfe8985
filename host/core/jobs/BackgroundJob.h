#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Zavora {

class IMainInterface;
class TJobTicket;

// Job groups of the host; ordinal 2 is the group of background jobs.
enum class TBackgroundJobGroup : int { bjgUI = 0, bjgData = 1, bjgBackground = 2 };

// Option bits of a job; bit 0: the job shows in the host's list of jobs.
enum TBackgroundJobOption : unsigned { bjoListed = 1u << 0 };

class TQXCustomBackgroundJob;

// Called on the worker thread that runs the job.
struct TBackgroundJobNotifications {
  std::function<void(TQXCustomBackgroundJob& AJob)> OnStarted;
  std::function<void(TQXCustomBackgroundJob& AJob, bool ASucceeded, const std::string& AError)> OnFinished;
};

// A unit of work the host runs on one of its worker threads and frees afterwards.
class TQXCustomBackgroundJob {
public:
  explicit TQXCustomBackgroundJob(TBackgroundJobNotifications ANotifications = {});
  virtual ~TQXCustomBackgroundJob();
  TQXCustomBackgroundJob(const TQXCustomBackgroundJob&) = delete;
  TQXCustomBackgroundJob& operator=(const TQXCustomBackgroundJob&) = delete;

  // The work; overrides first run the inherited method.
  virtual void Execute();

  // Asks the job to end early; a job checks IsStopRequested in its loops.
  void RequestStop() { FStopRequested.store(true); }
  bool IsStopRequested() const { return FStopRequested.load(); }
  bool GetTerminated() const { return IsStopRequested(); }

  const std::string& GetCaption() const { return FCaption; }
  void SetCaption(std::string ACaption) { FCaption = std::move(ACaption); }
  unsigned GetOptions() const { return FOptions; }
  void SetOptions(unsigned AOptions) { FOptions = AOptions; }
  // Jobs with the same key are coalesced: one runs, one waits, further ones join the waiting one.
  const std::string& GetCoalesceKey() const { return FCoalesceKey; }
  void SetCoalesceKey(std::string AKey) { FCoalesceKey = std::move(AKey); }
  // How the log names the job: caption and key.
  std::string GetIdentifier() const;

  const TBackgroundJobNotifications& GetNotifications() const { return FNotifications; }

private:
  TBackgroundJobNotifications FNotifications;
  std::atomic<bool> FStopRequested{false};
  std::string FCaption;
  unsigned FOptions = bjoListed;
  std::string FCoalesceKey;
};

// The modules' background job: given the host's main interface, queued by Schedule;
// the host runs InternalExcute on a worker thread, then frees the job.
class TCustomPluginComponentBackgroundJob : public TQXCustomBackgroundJob {
public:
  using TQXCustomBackgroundJob::TQXCustomBackgroundJob;

  void SetMainInterface(IMainInterface* AMain) { FMainInterface = AMain; }
  IMainInterface* GetMainInterface() const { return FMainInterface; }

  void Execute() override;

  // Hands the job to the job pool of its main interface.
  static std::shared_ptr<TJobTicket> Schedule(std::unique_ptr<TCustomPluginComponentBackgroundJob> AJob,
                                              TBackgroundJobGroup AGroup = TBackgroundJobGroup::bjgBackground);

protected:
  // Base behaviour: a job cannot run without its main interface.
  virtual void InternalExcute();

private:
  IMainInterface* FMainInterface = nullptr;
};

enum class TJobState { jsQueued, jsRunning, jsSucceeded, jsFailed, jsStopped, jsCancelled };
const char* JobStateName(TJobState AState);

// The caller's view of a queued job. Coalesced jobs share the ticket of the waiting one.
class TJobTicket {
public:
  explicit TJobTicket(std::string AIdentifier) : FIdentifier(std::move(AIdentifier)) {}

  TJobState GetState() const;
  bool IsDone() const;
  // The failure's message when the job failed.
  std::string GetError() const;
  const std::string& GetIdentifier() const { return FIdentifier; }

  void Wait() const;
  bool WaitFor(std::chrono::milliseconds ATimeout) const;
  // Called once when the job is done (at once when it is done already), on the thread that ends it.
  void OnDone(std::function<void(const TJobTicket&)> AProc);

  // Used by whoever runs the job.
  void SetRunning();
  void Finish(TJobState AState, std::string AError);

private:
  std::string FIdentifier;
  mutable std::mutex FLock;
  mutable std::condition_variable FDone;
  TJobState FState = TJobState::jsQueued;
  std::string FError;
  std::vector<std::function<void(const TJobTicket&)>> FOnDone;
};

} // namespace Zavora
