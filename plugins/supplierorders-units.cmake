# The units of the supplier orders deliverable.
set(ZAV_SO ${CMAKE_CURRENT_LIST_DIR}/src/supplierorders)
set(ZAV_SUPPLIERORDERS_UNITS
  ${ZAV_SO}/_dmZAVSupplierOrderMain.cpp
  ${ZAV_SO}/_SupplierOrderSchemas.cpp
  ${ZAV_SO}/_SupplierOrderDemo.cpp)
