/*
 * Tests the parser of the text version block and the helpers around it. A well-formed block parses
 * into its fields, even with trailing NUL bytes. Each malformed variant, built from Good by one
 * edit, throws an EPluginError whose message names the fault. Reading a block from a file that is
 * not a library, or from a missing file, throws too. The GUID text checks are tested on their own.
 */
#include "core/plugin/PluginInterfaces.h"
#include "core/plugin/VersionBlock.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace Zavora;

namespace {
const std::string Good =
    "ZAVVERSION 1\nDeliverable=ZAVTimeRecording\nKind=client\nModuleId={E38F2847-950A-4D28-B26F-72AB243F336C}\n"
    "FileVersion=13.0.0.162\nProductVersion=13.0\nBuildConditions=USEGUI;QXCOREPACK\n";

// Replaces only the first occurrence. Callers pass fragments that occur in Good; find returning
// npos would make replace throw std::out_of_range.
std::string Replace(std::string AText, const std::string& AFrom, const std::string& ATo) {
  auto P = AText.find(AFrom);
  return AText.replace(P, AFrom.size(), ATo);
}
} // namespace

TEST(VersionBlock, AGoodBlockParses) {
  // The three NULs show that padding after the last line is accepted.
  auto V = ParseVersionBlock(Good + std::string(3, '\0'));
  EXPECT_EQ(V.Deliverable, "ZAVTimeRecording");
  EXPECT_EQ(V.Kind, TPluginKind::pkClient);
  EXPECT_EQ(V.ModuleId, "{E38F2847-950A-4D28-B26F-72AB243F336C}");
  EXPECT_EQ(V.FileVersion, "13.0.0.162");
  EXPECT_EQ(V.ProductVersion, "13.0");
  EXPECT_EQ(V.BuildConditions, "USEGUI;QXCOREPACK");
}

TEST(VersionBlock, WrongBlocksNameTheirFault) {
  struct TCase {
    std::string Text;
    const char* Fragment;
  };
  // Each case breaks one rule: the header, a missing or unknown Kind, the GUID form, the four-part
  // file version, a duplicate key, an empty value, or an empty key.
  const TCase Cases[] = {
      {"", "does not start"},
      {Replace(Good, "ZAVVERSION 1", "ZAVVERSION 2"), "does not start"},
      {Replace(Good, "Kind=client\n", ""), "no Kind"},
      {Replace(Good, "Kind=client", "Kind=desktop"), "unknown kind"},
      {Replace(Good, "{E38F2847-950A-4D28-B26F-72AB243F336C}", "E38F2847"), "no GUID"},
      {Replace(Good, "13.0.0.162", "13.0.162"), "not of the form"},
      {Replace(Good, "13.0.0.162", "13.0.0."), "not of the form"},
      {Good + "Kind=server\n", "names Kind twice"},
      {Replace(Good, "ProductVersion=13.0", "ProductVersion="), "no ProductVersion"},
      {Replace(Good, "Deliverable=", "="), "without a key"},
  };
  for (const auto& C : Cases) {
    try {
      ParseVersionBlock(C.Text);
      // Reached only when parsing did not throw, which marks the case as failed.
      ADD_FAILURE() << "accepted: " << C.Text;
    } catch (const EPluginError& E) {
      EXPECT_NE(std::string(E.what()).find(C.Fragment), std::string::npos) << E.what();
    }
  }
}

TEST(VersionBlock, AFileThatIsNoLibraryIsRefused) {
  auto Path = std::filesystem::temp_directory_path() / "zav_not_a_library.zsm";
  std::ofstream(Path) << "#!/bin/sh\necho hello\n";
  EXPECT_THROW(ReadVersionBlock(Path), EPluginError);
  std::filesystem::remove(Path);
  EXPECT_THROW(ReadVersionBlock(std::filesystem::temp_directory_path() / "zav_missing_library.zsm"), EPluginError);
}

TEST(VersionBlock, GUIDTexts) {
  // Lowercase hex is accepted, but the braces are required and any non-hex digit is rejected.
  // SameGUID ignores letter case.
  EXPECT_TRUE(IsGUIDText("{e38f2847-950a-4d28-b26f-72ab243f336c}"));
  EXPECT_FALSE(IsGUIDText("E38F2847-950A-4D28-B26F-72AB243F336C"));
  EXPECT_FALSE(IsGUIDText("{E38F2847-950A-4D28-B26F-72AB243F336G}"));
  EXPECT_TRUE(SameGUID("{e38f2847-950a-4d28-b26f-72ab243f336c}", "{E38F2847-950A-4D28-B26F-72AB243F336C}"));
}
