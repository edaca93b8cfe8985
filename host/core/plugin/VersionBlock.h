#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Zavora {

enum class TPluginKind { pkClient, pkServer };

// The product version every plug-in of this host is built for.
inline constexpr const char* ZAVProductVersion = "13.0";
// Client libraries end in ".zcm", server libraries in ".zsm".
const char* PluginExtension(TPluginKind AKind);
const char* PluginKindName(TPluginKind AKind); // "client", "server"
const char* PluginBuildConditions(TPluginKind AKind);
std::optional<TPluginKind> PluginKindOfFile(const std::filesystem::path& AFile);

// A library's version block: text lines in the ELF section ".zavversion",
// readable without loading the library.
//   ZAVVERSION 1
//   Deliverable=ZAVTimeRecording
//   Kind=client
//   ModuleId={E38F2847-950A-4D28-B26F-72AB243F336C}
//   FileVersion=13.0.0.162
//   ProductVersion=13.0
//   BuildConditions=USEGUI;QXCOREPACK
struct TPluginVersionInfo {
  std::string Deliverable;
  TPluginKind Kind = TPluginKind::pkServer;
  std::string ModuleId;
  std::string FileVersion;
  std::string ProductVersion;
  std::string BuildConditions;
};

inline constexpr const char* VersionBlockSection = ".zavversion";

// Parses the text of a block; throws EPluginError naming what is wrong.
TPluginVersionInfo ParseVersionBlock(std::string_view AText);
// The raw bytes of an ELF section, or nothing when the file has no such section.
// Throws EPluginError when the file cannot be read or is no 64-bit ELF file of this machine.
std::optional<std::string> ReadElfSection(const std::filesystem::path& AFile, const std::string& ASectionName);
// Reads, parses and checks a library's block against its file: the kind must match the
// extension, the deliverable the file name, the product version this host's, the build
// conditions the kind's. Throws EPluginError.
TPluginVersionInfo ReadVersionBlock(const std::filesystem::path& AFile);

} // namespace Zavora
