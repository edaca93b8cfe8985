#include "_WorkLoadSources.h"

namespace Zavora {

const std::vector<TWorkLoadSourceKind>& WorkLoadSourceKinds() {
  static const std::vector<TWorkLoadSourceKind> Kinds = {
      {"projects", "project_projects", "projectid", "projectnumber", "Projekt"},
  };
  return Kinds;
}

const TWorkLoadSourceKind* FindWorkLoadSourceKind(const std::string& AName) {
  for (const auto& K : WorkLoadSourceKinds())
    if (K.Name == AName) return &K;
  return nullptr;
}

} // namespace Zavora
