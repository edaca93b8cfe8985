# The units both manufacturing deliverables are built from.
set(ZAV_MF ${CMAKE_CURRENT_LIST_DIR}/src/manufacturing)
set(ZAV_MANUFACTURING_UNITS
  ${ZAV_MF}/_dmZAVManufacturingMain.cpp
  ${ZAV_MF}/_ManufacturingSchemas.cpp
  ${ZAV_MF}/_ProductionPlan.cpp
  ${ZAV_MF}/_ProductionJobData.cpp
  ${ZAV_MF}/_ProductionJobMaterial.cpp
  ${ZAV_MF}/_ManufacturingDemo.cpp
  ${ZAV_MF}/_ManufacturingJobFunctions.cpp
  ${ZAV_MF}/_ManufacturingJobRequests.cpp
  ${ZAV_MF}/_ZAVManufacturingRestService.cpp)
# Forms of the client deliverable only (built with USEGUI).
set(ZAV_MANUFACTURING_FORMS
  ${ZAV_MF}/_frmZAVManufacturingConfigRules.cpp
  ${ZAV_MF}/_frmZAVManufacturingConfig.cpp
  ${ZAV_MF}/_ManufacturingFormParts.cpp
  ${ZAV_MF}/_frmZAVManufacturingMain.cpp
  ${ZAV_MF}/_frmZAVManufacturingStation.cpp)
