/*
 * Holds the fixed list of source kinds and finds one by its command-line name.
 */
#include "_WorkLoadSources.h"

namespace Zavora {

const std::vector<TWorkLoadSourceKind>& WorkLoadSourceKinds() {
  // Built once, on the first call. For production jobs the steps link to the job and the resources
  // to their step; the demo script reads these as Source.DataItems and Step.DataItems.
  static const std::vector<TWorkLoadSourceKind> Kinds = {
      {"projects", "project_projects", "projectid", "projectnumber", "Projekt", {}},
      {"manufacturing",
       "manufacturing_productionjob",
       "productionjobid",
       "jobnumber",
       "Fertigungsauftrag",
       {{"manufacturing_productionjobsteps", "productionjobid"}, {"manufacturing_productionjobresources", "productionjobstepid"}}},
  };
  return Kinds;
}

const TWorkLoadSourceKind* FindWorkLoadSourceKind(const std::string& AName) {
  for (const auto& K : WorkLoadSourceKinds())
    if (K.Name == AName) return &K;
  return nullptr;
}

} // namespace Zavora
