/*
 * Tests the plugin loader against prebuilt fixture libraries. It covers loading a folder while
 * reporting each broken file by name, refusing a version block that does not match its file, the
 * order of life-cycle calls and their reverse on unload, shutdown vetoes, InitProc and class-list
 * lifetimes, lookup by identifier, and a held plugin object keeping its library mapped. The
 * fixture libraries report what they do by calling the exported ZavTestRecord, which appends to a
 * global event list under a mutex. TakeEvents drains that list, so each test compares only its own
 * events. Every test builds its loader over the fixture's TMainInterface, and the language is
 * reset to German before and after each test.
 */
#include "TestFixture.h"

#include "core/lang/ZAVLang.h"
#include "core/plugin/ClassList.h"
#include "core/plugin/MainInterface.h"
#include "core/plugin/PluginLoader.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unistd.h>
#include <vector>

using namespace Zavora;
namespace fs = std::filesystem;

namespace {
// Guards GEvents for both the writer, ZavTestRecord, which runs from the loaded libraries' code,
// and the reader, TakeEvents.
std::mutex GEventLock;
std::vector<std::string> GEvents;

std::vector<std::string> TakeEvents() {
  std::lock_guard Lock(GEventLock);
  // std::exchange hands back everything recorded so far and leaves the list empty in one step
  // under the lock, so no event can slip in between a read and a clear.
  return std::exchange(GEvents, {});
}
} // namespace

// Called by the fixture libraries.
extern "C" __attribute__((visibility("default"))) void ZavTestRecord(const char* AEvent) {
  // The unmangled, default-visible name lets the fixture libraries resolve this function in the
  // test executable. Each call appends one event, in call order.
  std::lock_guard Lock(GEventLock);
  GEvents.emplace_back(AEvent);
}

namespace {

// Taken from the build-time macro ZAV_TEST_PLUGIN_DIR, where the fixture libraries are placed.
const fs::path FixtureDir = ZAV_TEST_PLUGIN_DIR;

class PluginLoaderTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Discards events left from an earlier test, and fixes the language so a test that switches it
    // cannot leak into the next one.
    TakeEvents();
    TZAVLang::SetCurrentLanguage(zlGerman);
  }
  void TearDown() override { TZAVLang::SetCurrentLanguage(zlGerman); }
  // A fresh main interface for each test, created as a command-line application; loaders hold a
  // reference to it, so it must outlive them.
  TMainInterface Main{TApplicationKind::akCommandLine, nullptr, 1};
};

TEST_F(PluginLoaderTest, BrokenLibrariesAreReportedByNameAndTheOthersLoad) {
  TPluginLoader Loader(Main);
  // LoadFolder returns how many libraries were loaded. Only TestAlpha and TestBeta succeed, and
  // every broken fixture lands in GetErrors instead of stopping the scan.
  EXPECT_EQ(Loader.LoadFolder(FixtureDir, TPluginKind::pkServer), 2);
  ASSERT_EQ(Loader.Count(), 2);
  // The index order is checked as well: Alpha sits at 0 and Beta at 1.
  EXPECT_EQ(Loader.GetVersionInfo(0)->Deliverable, "TestAlpha");
  EXPECT_EQ(Loader.GetVersionInfo(1)->Deliverable, "TestBeta");

  struct TCase {
    const char* File;
    const char* Fragment;
  };
  // Each broken file must produce exactly one error, found by file name, whose message contains
  // the fragment. The order of the errors is not checked, hence the find_if.
  const TCase Expected[] = {
      {"TestNoInitProc.zsm", "exports no InitProc"},
      {"TestNoVersionBlock.zsm", "has no version block"},
      {"TestOldProduct.zsm", "product version 12.0"},
      {"TestThrowing.zsm", "the throwing data module refuses to exist"},
  };
  ASSERT_EQ(Loader.GetErrors().size(), std::size(Expected));
  for (const auto& C : Expected) {
    auto It = std::find_if(Loader.GetErrors().begin(), Loader.GetErrors().end(), [&](const auto& E) { return E.File == C.File; });
    ASSERT_NE(It, Loader.GetErrors().end()) << C.File;
    EXPECT_NE(It->Message.find(C.Fragment), std::string::npos) << C.File << ": " << It->Message;
  }
}

// A copy of TestBeta under another name or extension must be refused. Renamed.zsm fails because
// its block names the deliverable TestBeta. TestBeta.zcm fails because the block says server while
// the extension marks a client library.
TEST_F(PluginLoaderTest, AVersionBlockMustMatchItsFile) {
  // The process id in the folder name keeps concurrent test runs from sharing the folder.
  auto Dir = fs::temp_directory_path() / ("zav_renamed_" + std::to_string(getpid()));
  fs::create_directories(Dir);
  fs::copy_file(FixtureDir / "TestBeta.zsm", Dir / "Renamed.zsm", fs::copy_options::overwrite_existing);
  fs::copy_file(FixtureDir / "TestBeta.zsm", Dir / "TestBeta.zcm", fs::copy_options::overwrite_existing);
  TPluginLoader Loader(Main);
  EXPECT_FALSE(Loader.LoadLibrary(Dir / "Renamed.zsm"));
  EXPECT_FALSE(Loader.LoadLibrary(Dir / "TestBeta.zcm"));
  // Errors are recorded in load order, so index 0 belongs to Renamed.zsm and index 1 to
  // TestBeta.zcm.
  ASSERT_EQ(Loader.GetErrors().size(), 2u);
  EXPECT_NE(Loader.GetErrors()[0].Message.find("belongs to TestBeta"), std::string::npos) << Loader.GetErrors()[0].Message;
  EXPECT_NE(Loader.GetErrors()[1].Message.find("says server but the file is a client library"), std::string::npos) << Loader.GetErrors()[1].Message;
  fs::remove_all(Dir);
}

// The whole loader lives in the inner scope so that its destruction is also reflected in the
// events read afterwards.
TEST_F(PluginLoaderTest, TheLifeCycleRunsInOrderAndEndsInReverse) {
  {
    TPluginLoader Loader(Main);
    ASSERT_TRUE(Loader.LoadLibrary(FixtureDir / "TestAlpha.zsm"));
    ASSERT_TRUE(Loader.LoadLibrary(FixtureDir / "TestBeta.zsm"));
    Loader.RunStartup();
    Loader.SetLanguage(zlEnglish);
    EXPECT_EQ(TZAVLang::CurrentLanguage(), zlEnglish);
    // SetLanguage reaches both the global current language and each data module of each plugin.
    EXPECT_EQ(Loader.GetPlugin(1).GetDataModule(0).GetLanguage(), zlEnglish);
    EXPECT_EQ(Loader.GetPlugin(0).GetDataModule(1).GetStartUpLevel(), 3);
    EXPECT_TRUE(Loader.CanShutDown());
    Loader.UnloadAll();
    // UnloadAll empties the loader, so Count drops to 0.
    EXPECT_EQ(Loader.Count(), 0);
  }
  // Each library's modules are created and initialised before the next library loads. Each startup
  // phase and each language or shutdown question then runs over all modules in load order.
  // BeforeUnInit goes library by library in reverse (Beta first, then Alpha's modules in their own
  // order), and Destroy is fully reversed.
  const std::vector<std::string> Expected = {
      "AlphaFirst.Create", "AlphaSecond.Create", "AlphaFirst.Init", "AlphaSecond.Init", "Beta.Create", "Beta.Init",
      "AlphaFirst.AfterStartup", "AlphaSecond.AfterStartup", "Beta.AfterStartup",
      "AlphaFirst.AfterStartupEx1", "AlphaSecond.AfterStartupEx1", "Beta.AfterStartupEx1",
      "AlphaFirst.AfterStartupEx2", "AlphaSecond.AfterStartupEx2", "Beta.AfterStartupEx2",
      "AlphaFirst.AfterStartupEx3", "AlphaSecond.AfterStartupEx3", "Beta.AfterStartupEx3",
      "AlphaFirst.SetLanguage1", "AlphaSecond.SetLanguage1", "Beta.SetLanguage1",
      "AlphaFirst.CanShutDown", "AlphaSecond.CanShutDown", "Beta.CanShutDown",
      "Beta.BeforeUnInit", "AlphaFirst.BeforeUnInit", "AlphaSecond.BeforeUnInit",
      "Beta.Destroy", "AlphaSecond.Destroy", "AlphaFirst.Destroy"};
  EXPECT_EQ(TakeEvents(), Expected);
}

// CanShutDown asks every module, and one refusal makes the answer false. Beta refuses while
// ZAV_TEST_BETA_REFUSES is set.
TEST_F(PluginLoaderTest, AModuleThatRefusesStopsTheShutDownQuestion) {
  TPluginLoader Loader(Main);
  ASSERT_TRUE(Loader.LoadLibrary(FixtureDir / "TestAlpha.zsm"));
  ASSERT_TRUE(Loader.LoadLibrary(FixtureDir / "TestBeta.zsm"));
  // The final argument 1 overwrites any value already in the environment.
  setenv("ZAV_TEST_BETA_REFUSES", "1", 1);
  EXPECT_FALSE(Loader.CanShutDown());
  unsetenv("ZAV_TEST_BETA_REFUSES");
  // With the variable cleared, the same loader answers true, so the answer is computed anew on
  // each call.
  EXPECT_TRUE(Loader.CanShutDown());
}

TEST_F(PluginLoaderTest, InitProcMakesANewObjectOverTheSameListsAndUnloadFreesThem) {
  // The count is taken relative to what is already alive, so lists from other tests or libraries
  // do not disturb it.
  int Before = TPluginClassList::GetLiveCount();
  {
    // TPluginLibrary is used directly here, without a loader; its scope bounds the library's
    // lifetime.
    TPluginLibrary Lib(FixtureDir / "TestAlpha.zsm");
    // The library's two lists, the form list of a server library included.
    EXPECT_EQ(TPluginClassList::GetLiveCount(), Before + 2);
    auto First = Lib.GetPlugin();
    // CallInitProc yields a second plugin object, distinct from the one GetPlugin returns, yet
    // both see the same data module class list.
    auto Second = Lib.CallInitProc();
    EXPECT_NE(First.get(), Second.get());
    EXPECT_EQ(&First->GetDataModuleClassList(), &Second->GetDataModuleClassList());
    EXPECT_EQ(First->GetDataModuleClassList().GetClassNames(), (std::vector<std::string>{"TdmTestAlphaFirst", "TdmTestAlphaSecond"}));
    EXPECT_EQ(First->GetFormClassList(), nullptr);
    EXPECT_EQ(First->GetModuleIdentifier(), Zavora::Test::AlphaModuleId);
    // The instance handle is the library's load address as the system mapped it.
    Dl_info Info{};
    // RTLD_NOLOAD returns a handle only if the library is already mapped and never loads it. The
    // handle adds a reference, which the dlclose below releases.
    void* Handle = dlopen((FixtureDir / "TestAlpha.zsm").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(Handle, nullptr);
    ASSERT_NE(dladdr(dlsym(Handle, "ZAVVersionBlock"), &Info), 0);
    dlclose(Handle);
    // The cast to std::uint32_t keeps only the low 32 bits of the base address, so the expectation
    // compares those bits.
    EXPECT_EQ(First->GetModuleInstance(), static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(Info.dli_fbase)));
  }
  // Destroying the library freed both of its class lists.
  EXPECT_EQ(TPluginClassList::GetLiveCount(), Before);
  // A null result from RTLD_NOLOAD means the library is no longer mapped.
  EXPECT_EQ(dlopen((FixtureDir / "TestAlpha.zsm").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library is still mapped";
}

TEST_F(PluginLoaderTest, PluginsAndTheirInterfacesAreFoundByIdentifier) {
  TPluginLoader Loader(Main);
  // Lets the main interface's GetPluginInterface search this loader. It is cleared at the end
  // because Main, a fixture member, outlives the local loader.
  Main.SetPluginLoader(&Loader);
  ASSERT_TRUE(Loader.LoadLibrary(FixtureDir / "TestAlpha.zsm"));
  ASSERT_TRUE(Loader.LoadLibrary(FixtureDir / "TestBeta.zsm"));
  // Lookup by interface identifier alone, returning a typed shared pointer.
  auto Func = Main.GetPluginInterface<Zavora::Test::ITestAlphaFunc>("{a1a1a1a1-0000-4000-8000-000000000001}");
  ASSERT_NE(Func, nullptr);
  EXPECT_EQ(Func->Greet("Welt"), "Hallo Welt");
  // Lookup by module identifier plus interface IID.
  EXPECT_NE(Main.GetPluginInterface(Zavora::Test::AlphaModuleId, IExtFuncPlugin::IID), nullptr);
  EXPECT_NE(Main.GetPluginInterface<IClientPlugin>(Zavora::Test::BetaModuleId), nullptr);
  // Beta declares no script-function interface; nobody has the unknown plug-in.
  EXPECT_EQ(Main.GetPluginInterface(Zavora::Test::BetaModuleId, IExtFuncPlugin::IID), nullptr);
  EXPECT_EQ(Main.GetPluginInterface("{41354340-339A-43D8-BC20-C56BB699694D}", "{41354340-339A-43D8-BC20-C56BB699694D}"), nullptr);
  // The interface is released before UnloadAll, since a held plugin object keeps its library
  // mapped (see the next test).
  Func.reset();
  Loader.UnloadAll();
  Main.SetPluginLoader(nullptr);
}

// The loader is destroyed while Held still references Beta's plugin object.
TEST_F(PluginLoaderTest, APluginObjectStillHeldKeepsItsLibraryMapped) {
  std::shared_ptr<IClientPlugin> Held;
  {
    TPluginLoader Loader(Main);
    ASSERT_TRUE(Loader.LoadLibrary(FixtureDir / "TestBeta.zsm"));
    Held = Loader.FindPlugin(Zavora::Test::BetaModuleId);
    ASSERT_NE(Held, nullptr);
  }
  // A non-null result shows that the library is still mapped after the loader is gone.
  EXPECT_NE(dlopen((FixtureDir / "TestBeta.zsm").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  // The object's code is still there, so the late release is safe.
  EXPECT_EQ(Held->GetDataModuleCount(), 0);
  Held.reset();
}

} // namespace
