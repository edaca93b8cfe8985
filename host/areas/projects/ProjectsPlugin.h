#pragma once
#include "areas/HostArea.h"
#include "core/base/Variant.h"

#include <string>

namespace Zavora {

class TDBFieldSchema;

inline constexpr const char* ProjectsSchema = "project_projects";

enum class TProjectState : int { psPlanned = 0, psActive = 1, psCompleted = 2 };

// The project area: projects of customers.
class TProjectsPlugin : public TCustomHostArea {
public:
  static TProjectsPlugin* GetPlugin();

  // −1 when no project has that number.
  DBID FindProjectByNumber(const std::string& AProjectNumber);
  // The project's customer address; −1 for an unknown project.
  DBID GetProjectCustomerID(DBID AProjectID);
  // "number title"; empty for an unknown project.
  std::string GetProjectDisplayText(DBID AProjectID);

private:
  TProjectsPlugin();
};

void DeclareProjectSchemas(TDBFieldSchema& ARegistry);

} // namespace Zavora
