# The seams between the engine core and the engines (support/ and afeng/ never reach into the
# PI engine or the PI bridge).
#
#   zov_check_no_pi_links(target ...)   configure fails when a target links or takes PI objects
#   cmake -DROOT=<source> -P cmake/EngineSeams.cmake
#                                        fails when a file of support/ or afeng/ includes a
#                                        pieng/ or piweb/ header (run as a test)

set(zovPiTargets zov_pieng zov_piweb zovpeng zovpinet)

function(zov_check_no_pi_links)
  foreach(target ${ARGN})
    get_target_property(libs ${target} LINK_LIBRARIES)
    get_target_property(sources ${target} SOURCES)
    foreach(item IN LISTS libs sources)
      foreach(pi ${zovPiTargets})
        if(item MATCHES "(^|[:,<>])${pi}(>|$)")
          message(FATAL_ERROR "${target} must not link or take ${pi} (found '${item}')")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND ROOT)
  set(offenders "")
  foreach(folder support afeng)
    file(GLOB_RECURSE files ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
    foreach(file ${files})
      file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](pieng|piweb)/")
      if(lines)
        list(APPEND offenders "${file}: ${lines}")
      endif()
    endforeach()
  endforeach()
  if(offenders)
    list(JOIN offenders "\n" text)
    message(FATAL_ERROR "the engine core and the AF engine include PI headers:\n${text}")
  endif()
  message(STATUS "support/ and afeng/ include no pieng/ or piweb/ header")
endif()
