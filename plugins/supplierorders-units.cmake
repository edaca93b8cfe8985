# The units of the supplier orders deliverable.
set(ZAV_SO ${CMAKE_CURRENT_LIST_DIR}/src/supplierorders)
set(ZAV_SUPPLIERORDERS_UNITS
  ${ZAV_SO}/_dmZAVSupplierOrderMain.cpp
  ${ZAV_SO}/_SupplierOrderSchemas.cpp
  ${ZAV_SO}/_SupplierOrderDemo.cpp)
# The forms and dialogs: client deliverable only (built with USEGUI).
set(ZAV_SUPPLIERORDERS_FORMS
  ${ZAV_SO}/_SupplierOrderFormParts.cpp
  ${ZAV_SO}/_frmZAVSupplierOrderConfirmShipDate.cpp
  ${ZAV_SO}/_frmZAVSupplierOrderArticleDialogs.cpp
  ${ZAV_SO}/_frmZAVSupplierOrderPendingList.cpp
  ${ZAV_SO}/_frmZAVSupplierOrderMain.cpp)
