/*
 * Keeps one process-wide table from command name to handler, guarded by a single mutex, so module
 * libraries can add and remove commands while others look them up. The registrar ties an entry to
 * its own lifetime.
 */
#include "core/plugin/ModuleCommands.h"

#include <map>
#include <mutex>

namespace Zavora {

namespace {
std::mutex GLock;
std::map<std::string, TModuleCommandProc>& Commands() {
  // A function-local static is built on first call, so the table exists even when a library's
  // static registrar runs during its own initialisation.
  static std::map<std::string, TModuleCommandProc> C;
  return C;
}
} // namespace

void TModuleCommands::Register(const std::string& AName, TModuleCommandProc AProc) {
  std::lock_guard Lock(GLock);
  Commands()[AName] = std::move(AProc);
}

void TModuleCommands::Unregister(const std::string& AName) {
  std::lock_guard Lock(GLock);
  Commands().erase(AName);
}

bool TModuleCommands::Find(const std::string& AName, TModuleCommandProc& AProc) {
  std::lock_guard Lock(GLock);
  auto It = Commands().find(AName);
  if (It == Commands().end()) return false;
  // Copies the handler out, so the caller runs it after the lock is released.
  AProc = It->second;
  return true;
}

std::vector<std::string> TModuleCommands::GetNames() {
  std::lock_guard Lock(GLock);
  std::vector<std::string> Names;
  // Names come out in the map's sorted order.
  for (const auto& [Name, Proc] : Commands()) Names.push_back(Name);
  return Names;
}

TModuleCommandRegistrar::TModuleCommandRegistrar(std::string AName, TModuleCommandProc AProc) : FName(std::move(AName)) {
  TModuleCommands::Register(FName, std::move(AProc));
}

// Erases by name alone, so it removes whichever handler holds the name at that moment.
TModuleCommandRegistrar::~TModuleCommandRegistrar() { TModuleCommands::Unregister(FName); }

} // namespace Zavora
