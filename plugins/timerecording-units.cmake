# The units both time recording deliverables are built from.
set(ZAV_TR ${CMAKE_CURRENT_LIST_DIR}/src/timerecording)
set(ZAV_TIMERECORDING_UNITS
  ${ZAV_TR}/_dmZAVTimeRecordingMain.cpp
  ${ZAV_TR}/_TimeRecordingSchemas.cpp
  ${ZAV_TR}/_TimeRecordingCaptions.cpp
  ${ZAV_TR}/_LiveRecordingStore.cpp
  ${ZAV_TR}/_TimeRecordingRules.cpp
  ${ZAV_TR}/_TimeRecordingDayBooking.cpp
  ${ZAV_TR}/_TimeRecordingDayBookingStore.cpp
  ${ZAV_TR}/_TimeRecordingNotifications.cpp
  ${ZAV_TR}/_EmployeeWorkTimeData.cpp
  ${ZAV_TR}/_OverTimeCalculation.cpp
  ${ZAV_TR}/_TimeRecordingDateWindow.cpp
  ${ZAV_TR}/_OverTimeJobs.cpp
  ${ZAV_TR}/_ExtFuncPluginTimeRecordingRTTI.cpp
  ${ZAV_TR}/_TimeRecordingDemo.cpp
  ${ZAV_TR}/_TimeRecordingBillTemplates.cpp
  ${ZAV_TR}/_TimeRecordingBilling.cpp
  ${ZAV_TR}/_TimeRecordingBillingDemo.cpp
  ${ZAV_TR}/_TimeRecordingBillCommand.cpp)
# Live recording: forms of the client deliverable only (built with USEGUI).
set(ZAV_TIMERECORDING_FORMS
  ${ZAV_TR}/_dmZAVTimeRecordingMainGUI.cpp
  ${ZAV_TR}/_RecordingFormUIListener.cpp
  ${ZAV_TR}/_LiveRecordingSync.cpp
  ${ZAV_TR}/_LiveRecordingBusy.cpp
  ${ZAV_TR}/_frmZAVTimeRecordingRecordBooking.cpp
  ${ZAV_TR}/_frmZAVTimeRecordingRecordingOverview.cpp
  ${ZAV_TR}/_frmZAVTimeRecordingAddBooking.cpp
  ${ZAV_TR}/_InplaceTimeRecordingMain.cpp
  ${ZAV_TR}/_CustomInplaceAddressDetail.cpp
  ${ZAV_TR}/_frmZAVTimeRecordingSettings.cpp
  ${ZAV_TR}/_TimeRecordingGridColumns.cpp
  ${ZAV_TR}/_frmZAVTimeRecordingCreateOrder.cpp
  ${ZAV_TR}/_frmZAVTimeRecordingAddEmployeeTime.cpp
  ${ZAV_TR}/_frmZAVTimeRecordingMain.cpp)
