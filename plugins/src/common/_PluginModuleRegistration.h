#pragma once
#include "core/plugin/ClassList.h"
#include "core/plugin/ClientPlugin.h"

#include <cstdint>

// The class lists of this library, valid from the library's initialisation until its
// unload. The form list stays empty in a server build.
Zavora::TPluginClassList* GetDataModuleClassList();
Zavora::TPluginClassList* GetFormClassList();
// The library's instance handle as the system mapped it (its load address), low 32 bits.
std::uint32_t GetModuleInstanceHandle();
// The module identifier of this library (a generated unit of the build answers it).
const char* GetModuleIdentifier();

// Appends a data module class to this library's list while the library initialises.
#define ZAV_REGISTER_DATA_MODULE(AClass)                                                                                     \
  namespace {                                                                                                                \
  [[maybe_unused]] const bool AClass##Registered =                                                                           \
      (::Zavora::TClientPluginBase::RegisterPluginDataModule(::Zavora::TDataModuleClassRef::Of<AClass>(#AClass), ::GetDataModuleClassList()), \
       true);                                                                                                                \
  }

#ifdef USEGUI
#include "gui/ClientPluginGUI.h"

// Appends a form class to this library's list while the library initialises. Only forms the
// host opens from menus are registered; dialogs that other forms create are not.
#define ZAV_REGISTER_FORM_CLASS(AClass)                                                                                      \
  namespace {                                                                                                                \
  [[maybe_unused]] const bool AClass##FormRegistered =                                                                       \
      (::Zavora::TClientPluginBaseGUI::RegisterPluginFormClass(::Zavora::TPluginFormClassRef::Of<AClass>(#AClass), ::GetFormClassList()), \
       true);                                                                                                                \
  }
#endif
