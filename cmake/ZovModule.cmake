# zov_add_module(name SOURCES ... LIBS ...): one host module as a shared library that exports
# exactly mcn_main and qkvercn1 (a version script on Linux, module.def on Windows).
function(zov_add_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${M_SOURCES})
  # The frame's exports are referenced by nobody inside the module: take the whole archive.
  target_link_libraries(${name} PRIVATE ${M_LIBS} "$<LINK_LIBRARY:WHOLE_ARCHIVE,zov_frame>")
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${ZOV_MODULE_DIR})
  if(WIN32)
    # A DLL's exports are what its module-definition file names, at the ordinals given there.
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZOV_MODULE_DIR})
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/module.def)
  else()
    target_link_options(${name} PRIVATE
      -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/module.map -Wl,--no-undefined)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/module.map)
  endif()
endfunction()
