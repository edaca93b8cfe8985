# How modules are built. Each module's units are compiled once per build condition into a
# static library; the deliverables, tests and benches link those libraries.
#
#   zav_add_module(NAME ID "{GUID}" UNITS ... [FORMS ...] [LIBS ...])
#     zav_<NAME>_server  (QXCOREPACK;QXMUSERVER): the units
#     zav_<NAME>_client  (USEGUI;QXCOREPACK):     the units and forms, only with the GUI
#     zav_<NAME>_id      the module identifier, generated here and nowhere else
#   zav_link_module(TARGET KIND client|server MODULES m... [ID m])
#     links whole modules (every unit, as the deliverable holds them) and the library entry
#     of module ID into a test or bench program.
#   zav_add_deliverable(NAME KIND client|server FILE_VERSION a.b.c.d
#                       (MODULE m | MODULE_ID "{GUID}" SOURCES ...)
#                       [LIBS ...] [OUTPUT_DIRECTORY dir] [PRODUCT_VERSION x] [NO_VERSION_BLOCK] [NO_REGISTRATION])
#     a plug-in library <NAME>.zcm (client) or <NAME>.zsm (server) with its version block.
#     SOURCES with MODULE_ID build the tests' own small libraries; PRODUCT_VERSION,
#     NO_VERSION_BLOCK and NO_REGISTRATION exist for the tests' broken libraries.
include_guard(GLOBAL)

# Cached, so that the functions find them from the tests' and benches' directories too.
set(ZAV_PLUGIN_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")
set(ZAV_PLUGIN_SRC ${CMAKE_CURRENT_LIST_DIR}/src CACHE INTERNAL "")

# Compile settings of one build condition, shared by every module library of that condition.
function(_zav_module_target TARGET KIND)
  if(KIND STREQUAL "client")
    target_compile_definitions(${TARGET} PUBLIC USEGUI QXCOREPACK)
    target_link_libraries(${TARGET} PUBLIC ZAVClientCore)
    set_target_properties(${TARGET} PROPERTIES AUTOMOC ON)
  elseif(KIND STREQUAL "server")
    target_compile_definitions(${TARGET} PUBLIC QXCOREPACK QXMUSERVER)
    target_link_libraries(${TARGET} PUBLIC ZAVCompCore)
  else()
    message(FATAL_ERROR "${TARGET}: KIND must be client or server")
  endif()
  set_target_properties(${TARGET} PROPERTIES
    POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # Unique symbols would keep a library mapped after dlclose.
  target_compile_options(${TARGET} PRIVATE -fno-gnu-unique)
  target_include_directories(${TARGET} PUBLIC ${ZAV_PLUGIN_SRC})
  target_link_libraries(${TARGET} PRIVATE zav_warnings)
endfunction()

# The pieces every module library shares, once per condition:
#   zav_plugin_entry_<kind>:  the class lists, the library's entry point and the module phrases
#                             (linked whole into every deliverable)
#   zav_plugin_shared_<kind>: units several modules use (linked as needed)
function(_zav_plugin_common KIND)
  if(TARGET zav_plugin_entry_${KIND})
    return()
  endif()
  add_library(zav_plugin_entry_${KIND} STATIC
    ${ZAV_PLUGIN_SRC}/common/_PluginModuleRegistration.cpp
    ${ZAV_PLUGIN_SRC}/common/_ZAVModulePhrases.cpp)
  _zav_module_target(zav_plugin_entry_${KIND} ${KIND})
  # The precompiled header of every module library of this kind.
  if(KIND STREQUAL "client")
    zav_precompile(zav_plugin_entry_${KIND} QT)
  else()
    zav_precompile(zav_plugin_entry_${KIND})
  endif()
  file(GLOB shared_units CONFIGURE_DEPENDS ${ZAV_PLUGIN_SRC}/common/_ZAVDBUtils.cpp ${ZAV_PLUGIN_SRC}/calculation/*.cpp)
  add_library(zav_plugin_shared_${KIND} STATIC ${shared_units})
  _zav_module_target(zav_plugin_shared_${KIND} ${KIND})
  zav_precompile(zav_plugin_shared_${KIND} FROM zav_plugin_entry_${KIND})
  target_link_libraries(zav_plugin_shared_${KIND} PUBLIC ZAVAreas)
endfunction()

_zav_plugin_common(server)
if(ZAV_WITH_GUI)
  _zav_plugin_common(client)
endif()

# The generated unit that answers a library's module identifier.
function(_zav_identifier_unit NAME ID OUT)
  set(ZAV_MODULE_NAME ${NAME})
  set(ZAV_MODULE_ID ${ID})
  set(file ${CMAKE_BINARY_DIR}/plugins/identifiers/${NAME}_ModuleIdentifier.cpp)
  configure_file(${ZAV_PLUGIN_CMAKE_DIR}/ZAVModuleIdentifier.cpp.in ${file} @ONLY)
  set(${OUT} ${file} PARENT_SCOPE)
endfunction()

function(zav_add_module NAME)
  cmake_parse_arguments(M "" "ID" "UNITS;FORMS;LIBS" ${ARGN})
  if(NOT M_ID)
    message(FATAL_ERROR "module ${NAME}: ID missing")
  endif()
  set_property(GLOBAL PROPERTY ZAV_MODULE_ID_${NAME} ${M_ID})
  # Shared units live in zav_plugin_shared_<kind>, whichever module lists them.
  list(FILTER M_UNITS EXCLUDE REGEX "/src/(common|calculation)/")
  list(FILTER M_FORMS EXCLUDE REGEX "/src/(common|calculation)/")

  _zav_identifier_unit(${NAME} ${M_ID} id_unit)
  add_library(zav_${NAME}_id OBJECT ${id_unit})
  target_include_directories(zav_${NAME}_id PRIVATE ${ZAV_PLUGIN_SRC} ${PROJECT_SOURCE_DIR}/host)
  set_target_properties(zav_${NAME}_id PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden)

  set(kinds server)
  if(ZAV_WITH_GUI)
    list(APPEND kinds client)
  endif()
  foreach(kind ${kinds})
    set(sources ${M_UNITS})
    if(kind STREQUAL "client")
      list(APPEND sources ${M_FORMS})
    endif()
    add_library(zav_${NAME}_${kind} STATIC ${sources})
    _zav_module_target(zav_${NAME}_${kind} ${kind})
    zav_precompile(zav_${NAME}_${kind} FROM zav_plugin_entry_${kind})
    target_include_directories(zav_${NAME}_${kind} PUBLIC ${ZAV_PLUGIN_SRC}/${NAME})
    target_link_libraries(zav_${NAME}_${kind} PUBLIC zav_plugin_shared_${kind} ${M_LIBS})
  endforeach()
endfunction()

function(zav_link_module TARGET)
  cmake_parse_arguments(L "" "KIND;ID" "MODULES" ${ARGN})
  foreach(m ${L_MODULES})
    target_link_libraries(${TARGET} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,zav_${m}_${L_KIND}>")
  endforeach()
  if(L_ID)
    target_link_libraries(${TARGET} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,zav_plugin_entry_${L_KIND}>" zav_${L_ID}_id)
  endif()
endfunction()

function(zav_add_deliverable NAME)
  cmake_parse_arguments(D "NO_VERSION_BLOCK;NO_REGISTRATION" "KIND;MODULE;MODULE_ID;FILE_VERSION;PRODUCT_VERSION;OUTPUT_DIRECTORY" "SOURCES;LIBS" ${ARGN})
  if(D_KIND STREQUAL "client")
    set(conditions USEGUI QXCOREPACK)
    set(suffix .zcm)
  elseif(D_KIND STREQUAL "server")
    set(conditions QXCOREPACK QXMUSERVER)
    set(suffix .zsm)
  else()
    message(FATAL_ERROR "${NAME}: KIND must be client or server")
  endif()
  if(D_MODULE)
    get_property(D_MODULE_ID GLOBAL PROPERTY ZAV_MODULE_ID_${D_MODULE})
  endif()
  if(NOT D_PRODUCT_VERSION)
    set(D_PRODUCT_VERSION 13.0)
  endif()
  if(NOT D_OUTPUT_DIRECTORY)
    set(D_OUTPUT_DIRECTORY ${ZAV_PLUGIN_OUTPUT_DIRECTORY})
  endif()
  set(sources ${D_SOURCES})
  if(NOT D_NO_VERSION_BLOCK)
    set(ZAV_DELIVERABLE ${NAME})
    set(ZAV_KIND ${D_KIND})
    set(ZAV_MODULE_ID ${D_MODULE_ID})
    set(ZAV_FILE_VERSION ${D_FILE_VERSION})
    set(ZAV_PRODUCT_VERSION ${D_PRODUCT_VERSION})
    list(JOIN conditions ";" ZAV_BUILD_CONDITIONS)
    configure_file(${ZAV_PLUGIN_CMAKE_DIR}/ZAVVersionBlock.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/${NAME}_VersionBlock.cpp @ONLY)
    list(APPEND sources ${CMAKE_CURRENT_BINARY_DIR}/${NAME}_VersionBlock.cpp)
  endif()
  if(NOT D_MODULE AND NOT D_NO_REGISTRATION)
    _zav_identifier_unit(${NAME} ${D_MODULE_ID} id_unit)
    list(APPEND sources ${id_unit})
  endif()
  add_library(${NAME} MODULE ${sources})
  set_target_properties(${NAME} PROPERTIES
    PREFIX "" SUFFIX ${suffix}
    LIBRARY_OUTPUT_DIRECTORY ${D_OUTPUT_DIRECTORY})
  if(D_MODULE)
    target_link_libraries(${NAME} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,zav_${D_MODULE}_${D_KIND}>" zav_${D_MODULE}_id)
  else()
    # The tests' own libraries: their few units compiled here, under the deliverable's condition.
    _zav_module_target(${NAME} ${D_KIND})
  endif()
  if(NOT D_NO_REGISTRATION)
    target_link_libraries(${NAME} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,zav_plugin_entry_${D_KIND}>")
  endif()
  target_link_libraries(${NAME} PRIVATE zav_warnings ${D_LIBS})
  if(NOT ZAV_SANITIZE)
    target_link_options(${NAME} PRIVATE -Wl,--no-undefined)
  endif()
  set_property(GLOBAL APPEND PROPERTY ZAV_DELIVERABLE_TARGETS ${NAME})
endfunction()
