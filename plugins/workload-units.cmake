# The units both workload deliverables are built from.
set(ZAV_WL ${CMAKE_CURRENT_LIST_DIR}/src/workload)
set(ZAV_WORKLOAD_UNITS
  # Shared with the other calculation module.
  ${CMAKE_CURRENT_LIST_DIR}/src/calculation/_CalcCollection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/calculation/_CalcConstants.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/calculation/_CalcStorage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/calculation/_CalcDataModule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/calculation/_CalcModuleCommand.cpp
  ${ZAV_WL}/_dmZAVWorkLoadMain.cpp
  ${ZAV_WL}/_WorkLoadSchemas.cpp
  ${ZAV_WL}/_WorkLoadSources.cpp
  ${ZAV_WL}/_WorkLoadCollection.cpp
  ${ZAV_WL}/_WorkLoadRTTI.cpp
  ${ZAV_WL}/_WorkLoadStorage.cpp
  ${ZAV_WL}/_WorkLoadDemo.cpp
  ${ZAV_WL}/_WorkLoadCommand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/manufacturing/_ManufacturingSchemas.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/common/_ZAVDBUtils.cpp)
# Forms of the client deliverable only (built with USEGUI).
set(ZAV_WORKLOAD_FORMS
  ${ZAV_WL}/_frmZAVWorkLoadMain.cpp
  ${ZAV_WL}/_frmZAVWorkLoadSettings.cpp)
