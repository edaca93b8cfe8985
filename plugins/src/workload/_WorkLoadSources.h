#pragma once
// The kinds of host rows whose workload the module calculates. Each kind ties its
// workload rows through its own column of "workload_workload" and names the
// calculation types to run in its "workloadcalctypeuid" field.
#include <string>
#include <vector>

namespace Zavora {

// Detail rows a script sees below a source row as its data items: the rows of Schema whose
// LinkField holds the id of a row of the level above.
struct TWorkLoadSourceDetail {
  std::string Schema;
  std::string LinkField;
};

struct TWorkLoadSourceKind {
  std::string Name;         // "projects": the name on the command line
  std::string Schema;       // the source rows
  std::string StorageField; // tie column of "workload_workload"
  std::string DisplayField; // how a workload row shows its source
  std::string Caption;
  std::vector<TWorkLoadSourceDetail> Details; // level by level, each below the one before
};

// Projects, and production jobs with their steps and each step's resources.
const std::vector<TWorkLoadSourceKind>& WorkLoadSourceKinds();
// Null for an unknown name.
const TWorkLoadSourceKind* FindWorkLoadSourceKind(const std::string& AName);

} // namespace Zavora
