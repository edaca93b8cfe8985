/*
 * Reads and checks the version block embedded in a plug-in library. ReadElfSection finds a named
 * section in a 64-bit little-endian x86-64 ELF file through its section header table and section
 * name table. ParseVersionBlock turns the section's text into checked fields. ReadVersionBlock
 * matches those fields against the file's extension and stem and this host's product version and
 * build conditions. Sizes read from the file are capped before anything is allocated, and every
 * failure throws EPluginError.
 */
#include "core/plugin/VersionBlock.h"

#include "core/plugin/PluginInterfaces.h"

#include <elf.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

namespace Zavora {

namespace {
// A version block is a few hundred bytes; anything far larger is not one.
constexpr std::uint64_t MaxBlockSize = 16 * 1024;
// These caps keep sizes taken from a damaged header from causing huge allocations.
constexpr std::uint64_t MaxNameTableSize = 1024 * 1024;
constexpr int MaxSections = 65535;

bool IsFileVersion(const std::string& AText) {
  int Numbers = 0;
  size_t I = 0;
  while (I < AText.size()) {
    size_t Start = I;
    while (I < AText.size() && std::isdigit(static_cast<unsigned char>(AText[I]))) ++I;
    if (I == Start || I - Start > 5) return false;
    ++Numbers;
    if (I == AText.size()) break;
    if (AText[I] != '.') return false;
    ++I;
    if (I == AText.size()) return false;
  }
  return Numbers == 4;
}

void ReadAt(std::ifstream& AIn, std::uint64_t AOffset, void* ABuffer, std::uint64_t ASize, const std::string& AWhat) {
  // clear resets the end-of-file or fail state left by an earlier read, so the seek and this read
  // can proceed.
  AIn.clear();
  AIn.seekg(static_cast<std::streamoff>(AOffset));
  AIn.read(static_cast<char*>(ABuffer), static_cast<std::streamsize>(ASize));
  // A read that reaches the end of the file leaves gcount short of the requested size.
  if (!AIn || static_cast<std::uint64_t>(AIn.gcount()) != ASize) throw EPluginError("the file is cut short in its " + AWhat);
}
} // namespace

// Any kind other than pkClient is treated as server here.
const char* PluginExtension(TPluginKind AKind) { return AKind == TPluginKind::pkClient ? ".zcm" : ".zsm"; }
const char* PluginKindName(TPluginKind AKind) { return AKind == TPluginKind::pkClient ? "client" : "server"; }
const char* PluginBuildConditions(TPluginKind AKind) {
  return AKind == TPluginKind::pkClient ? "USEGUI;QXCOREPACK" : "QXCOREPACK;QXMUSERVER";
}

std::optional<TPluginKind> PluginKindOfFile(const std::filesystem::path& AFile) {
  auto Ext = AFile.extension().string();
  if (Ext == ".zcm") return TPluginKind::pkClient;
  if (Ext == ".zsm") return TPluginKind::pkServer;
  return std::nullopt;
}

TPluginVersionInfo ParseVersionBlock(std::string_view AText) {
  while (!AText.empty() && AText.back() == '\0') AText.remove_suffix(1);
  std::vector<std::string_view> Lines;
  size_t Pos = 0;
  // The "<=" lets a last line without a newline be taken. Empty lines, including the one after a
  // final newline, are skipped, and a trailing carriage return is stripped.
  while (Pos <= AText.size()) {
    size_t End = AText.find('\n', Pos);
    if (End == std::string_view::npos) End = AText.size();
    auto Line = AText.substr(Pos, End - Pos);
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    if (!Line.empty()) Lines.push_back(Line);
    Pos = End + 1;
  }
  if (Lines.empty() || Lines[0] != "ZAVVERSION 1") throw EPluginError("the version block does not start with \"ZAVVERSION 1\"");
  std::map<std::string, std::string, std::less<>> Values;
  for (size_t I = 1; I < Lines.size(); ++I) {
    auto Eq = Lines[I].find('=');
    // Only the first "=" splits the line, so "A=b=c" gives the key "A" and the value "b=c".
    if (Eq == std::string_view::npos || Eq == 0) throw EPluginError("the version block has a line without a key: \"" + std::string(Lines[I]) + "\"");
    auto Key = std::string(Lines[I].substr(0, Eq));
    // Keys beyond the ones taken below are accepted and ignored; only a repeated key fails.
    if (Values.count(Key)) throw EPluginError("the version block names " + Key + " twice");
    Values[Key] = std::string(Lines[I].substr(Eq + 1));
  }
  auto Take = [&](const char* AKey) {
    auto It = Values.find(AKey);
    // A key that is present with an empty value counts as missing.
    if (It == Values.end() || It->second.empty()) throw EPluginError(std::string("the version block has no ") + AKey);
    return It->second;
  };
  TPluginVersionInfo R;
  R.Deliverable = Take("Deliverable");
  auto Kind = Take("Kind");
  if (Kind == "client")
    R.Kind = TPluginKind::pkClient;
  else if (Kind == "server")
    R.Kind = TPluginKind::pkServer;
  else
    throw EPluginError("the version block names the unknown kind \"" + Kind + "\"");
  R.ModuleId = Take("ModuleId");
  if (!IsGUIDText(R.ModuleId)) throw EPluginError("the version block's module identifier \"" + R.ModuleId + "\" is no GUID");
  R.FileVersion = Take("FileVersion");
  if (!IsFileVersion(R.FileVersion)) throw EPluginError("the version block's file version \"" + R.FileVersion + "\" is not of the form a.b.c.d");
  R.ProductVersion = Take("ProductVersion");
  R.BuildConditions = Take("BuildConditions");
  return R;
}

std::optional<std::string> ReadElfSection(const std::filesystem::path& AFile, const std::string& ASectionName) {
  std::ifstream In(AFile, std::ios::binary);
  if (!In) throw EPluginError("cannot open the file");
  Elf64_Ehdr Header{};
  ReadAt(In, 0, &Header, sizeof(Header), "header");
  if (std::memcmp(Header.e_ident, ELFMAG, SELFMAG) != 0) throw EPluginError("the file is no ELF library");
  // Only this layout is accepted, since the header and the section table are read raw into the
  // Elf64 structures.
  if (Header.e_ident[EI_CLASS] != ELFCLASS64 || Header.e_ident[EI_DATA] != ELFDATA2LSB || Header.e_machine != EM_X86_64)
    throw EPluginError("the file is no 64-bit library for this machine");
  // An unusable section table answers "no such section" rather than an error, which
  // ReadVersionBlock reports as a missing version block.
  if (Header.e_shnum == 0 || Header.e_shnum > MaxSections || Header.e_shentsize != sizeof(Elf64_Shdr) || Header.e_shstrndx >= Header.e_shnum)
    return std::nullopt;
  std::vector<Elf64_Shdr> Sections(Header.e_shnum);
  ReadAt(In, Header.e_shoff, Sections.data(), sizeof(Elf64_Shdr) * Sections.size(), "section table");
  const auto& NameSection = Sections[Header.e_shstrndx];
  if (NameSection.sh_size > MaxNameTableSize) throw EPluginError("the section name table is implausibly large");
  std::string Names(NameSection.sh_size, '\0');
  ReadAt(In, NameSection.sh_offset, Names.data(), Names.size(), "section names");
  for (const auto& S : Sections) {
    // Name offsets past the table are skipped, which keeps the pointer inside Names.
    if (S.sh_name >= Names.size()) continue;
    // The comparison is bounded by the bytes left in the table, so a name without a terminating
    // NUL is not read past the table.
    if (std::strncmp(Names.c_str() + S.sh_name, ASectionName.c_str(), Names.size() - S.sh_name) != 0) continue;
    // When no more bytes are left than the sought name's length, the comparison covered only part
    // of the name or found no NUL after it, so the match does not count.
    if (Names.size() - S.sh_name <= ASectionName.size()) continue;
    // SHT_NOBITS sections occupy no space in the file, so their offset and size point at no data.
    if (S.sh_type == SHT_NOBITS) throw EPluginError("the section " + ASectionName + " holds no data");
    if (S.sh_size > MaxBlockSize) throw EPluginError("the section " + ASectionName + " is implausibly large");
    std::string Data(S.sh_size, '\0');
    ReadAt(In, S.sh_offset, Data.data(), Data.size(), ASectionName + " section");
    return Data;
  }
  return std::nullopt;
}

// The checks run in this order: extension, section present, parse, kind against extension,
// deliverable against file stem, product version, build conditions. The first mismatch throws. For
// example, "Foo.zcm" must carry Kind=client, Deliverable=Foo and
// BuildConditions=USEGUI;QXCOREPACK.
TPluginVersionInfo ReadVersionBlock(const std::filesystem::path& AFile) {
  auto Kind = PluginKindOfFile(AFile);
  if (!Kind) throw EPluginError("the file name ends neither in .zcm nor in .zsm");
  auto Text = ReadElfSection(AFile, VersionBlockSection);
  if (!Text) throw EPluginError("the library has no version block");
  auto Info = ParseVersionBlock(*Text);
  if (Info.Kind != *Kind)
    throw EPluginError(std::string("the version block says ") + PluginKindName(Info.Kind) + " but the file is a " + PluginKindName(*Kind) + " library");
  if (Info.Deliverable != AFile.stem().string())
    throw EPluginError("the version block belongs to " + Info.Deliverable + ", not to " + AFile.stem().string());
  if (Info.ProductVersion != ZAVProductVersion)
    throw EPluginError("the library is built for product version " + Info.ProductVersion + ", this host is " + ZAVProductVersion);
  if (Info.BuildConditions != PluginBuildConditions(Info.Kind))
    throw EPluginError("the build conditions \"" + Info.BuildConditions + "\" are not those of a " + PluginKindName(Info.Kind) + " library (\"" +
                       PluginBuildConditions(Info.Kind) + "\")");
  return Info;
}

} // namespace Zavora
