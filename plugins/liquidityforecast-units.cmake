# The units both liquidity forecast deliverables are built from.
set(ZAV_LF ${CMAKE_CURRENT_LIST_DIR}/src/liquidityforecast)
set(ZAV_LIQUIDITYFORECAST_UNITS
  # Shared with the other calculation module.
  ${CMAKE_CURRENT_LIST_DIR}/src/calculation/_CalcCollection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/calculation/_CalcConstants.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/calculation/_CalcStorage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/calculation/_CalcDataModule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/calculation/_CalcModuleCommand.cpp
  ${ZAV_LF}/_dmLiquidityForecastMain.cpp
  ${ZAV_LF}/_LiquidityForecastSchemas.cpp
  ${ZAV_LF}/_LiquidityForecastCollection.cpp
  ${ZAV_LF}/_LiquidityForecastRTTI.cpp
  ${ZAV_LF}/_LiquidityForecastStorage.cpp
  ${ZAV_LF}/_LiquidityForecastDemo.cpp
  ${ZAV_LF}/_LiquidityForecastCommand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/common/_ZAVDBUtils.cpp)
# Forms of the client deliverable only (built with USEGUI).
set(ZAV_LIQUIDITYFORECAST_FORMS
  ${ZAV_LF}/_frmLiquidityForecastSettings.cpp
  ${ZAV_LF}/_frmLiquidityForecastMain.cpp)
