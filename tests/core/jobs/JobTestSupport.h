#pragma once
#include "core/jobs/BackgroundJob.h"
#include "core/plugin/ClientPlugin.h"
#include "core/plugin/MainInterface.h"
#include "core/plugin/PluginDataModule.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Zavora::Test {

// Lets a test hold jobs inside their work and know when they got there.
class TGate {
public:
  void Enter() {
    std::unique_lock L(FLock);
    ++FEntered;
    FChanged.notify_all();
    FChanged.wait(L, [this] { return FOpen; });
  }
  void WaitEntered(int ACount) {
    std::unique_lock L(FLock);
    FChanged.wait(L, [&] { return FEntered >= ACount; });
  }
  void Open() {
    std::lock_guard L(FLock);
    FOpen = true;
    FChanged.notify_all();
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FEntered = 0;
  bool FOpen = false;
};

// Counts its runs and the jobs alive; optionally waits at a gate, throws, or runs until asked to stop.
class TProbeJob : public TCustomPluginComponentBackgroundJob {
public:
  struct TProbe {
    std::atomic<int> Runs{0}, Alive{0}, Concurrent{0}, MaxConcurrent{0};
  };
  TProbeJob(TProbe& AProbe, TGate* AGate = nullptr, TBackgroundJobNotifications ANotifications = {})
      : TCustomPluginComponentBackgroundJob(std::move(ANotifications)), FProbe(AProbe), FGate(AGate) {
    ++FProbe.Alive;
  }
  ~TProbeJob() override { --FProbe.Alive; }
  std::function<void(TProbeJob&)> Work;

protected:
  void InternalExcute() override {
    if (GetMainInterface()) TCustomPluginComponentBackgroundJob::InternalExcute();
    int Now = ++FProbe.Concurrent;
    int Max = FProbe.MaxConcurrent.load();
    while (Now > Max && !FProbe.MaxConcurrent.compare_exchange_weak(Max, Now)) {
    }
    ++FProbe.Runs;
    if (FGate) FGate->Enter();
    try {
      if (Work) Work(*this);
    } catch (...) {
      --FProbe.Concurrent;
      throw;
    }
    --FProbe.Concurrent;
  }

private:
  TProbe& FProbe;
  TGate* FGate;
};

// Ends when its job is asked to stop (checked as a job's loop would).
inline void RunUntilStopped(TQXCustomBackgroundJob& AJob) {
  while (!AJob.IsStopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A plug-in object with one plain data module, for host components under test.
struct THostedModule {
  THostedModule(IMainInterface& AMain, const std::string& AModuleId = "{9A9A9A9A-0000-4000-8000-00000000009A}") {
    Plugin = std::make_shared<TClientPluginBase>(AModuleId, 0, &Classes, false);
    Plugin->SetMainInterface(&AMain);
    DataModule = std::make_shared<TPluginBaseDataModule>(*Plugin);
  }
  TPluginClassList Classes;
  std::shared_ptr<TClientPluginBase> Plugin;
  std::shared_ptr<TPluginBaseDataModule> DataModule;
};

// Polls for an outcome of other threads or processes, for at most ATimeout.
inline bool WaitUntil(const std::function<bool()>& ACondition, std::chrono::milliseconds ATimeout = std::chrono::seconds(20)) {
  auto End = std::chrono::steady_clock::now() + ATimeout;
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() > End) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

} // namespace Zavora::Test
