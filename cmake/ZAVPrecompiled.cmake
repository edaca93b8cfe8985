# Precompiled headers: the standard and third-party headers nearly every unit includes, parsed
# once per library kind instead of once per unit. Only headers that never change with our own
# code belong here, so an edit of ours never rebuilds a header.
include_guard(GLOBAL)

set(ZAV_PCH_STD
  <algorithm> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstring> <functional> <map>
  <memory> <mutex> <optional> <set> <shared_mutex> <sstream> <string> <string_view> <thread>
  <unordered_map> <utility> <variant> <vector>
  CACHE INTERNAL "")
set(ZAV_PCH_QT
  <QAbstractTableModel> <QComboBox> <QGroupBox> <QHBoxLayout> <QHeaderView> <QLabel> <QObject>
  <QPointer> <QPushButton> <QString> <QTableView> <QVBoxLayout> <QWidget>
  CACHE INTERNAL "")

# zav_precompile(TARGET [QT] [GTEST]): TARGET gets its own precompiled header.
# zav_precompile(TARGET FROM DONOR): TARGET uses DONOR's (same compile options needed).
function(zav_precompile TARGET)
  cmake_parse_arguments(P "QT;GTEST" "FROM" "" ${ARGN})
  if(ZAV_NO_PCH)
    return()
  endif()
  if(P_FROM)
    target_precompile_headers(${TARGET} REUSE_FROM ${P_FROM})
    return()
  endif()
  set(headers ${ZAV_PCH_STD})
  if(P_QT)
    list(APPEND headers ${ZAV_PCH_QT})
  endif()
  if(P_GTEST)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  target_precompile_headers(${TARGET} PRIVATE ${headers})
endfunction()
