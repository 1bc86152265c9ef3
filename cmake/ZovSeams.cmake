# The seams between the shared cores and the PI code: a target of the AF side, or a core, may
# neither link nor take the objects of a PI target. Checked once every target is defined;
# a breach stops the configure.
#
#   zov_forbid_links(zovafnet zov_piweb zov_pieng zovpinet zovpeng)
function(zov_forbid_links target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(libraries ${target} LINK_LIBRARIES)
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  foreach(forbidden IN LISTS ARGN)
    foreach(item IN LISTS sources libraries interface)
      if(item MATCHES "(^|[:<,])${forbidden}(>|$)")
        message(FATAL_ERROR "${target} must not link ${forbidden} (it names ${item})")
      endif()
    endforeach()
  endforeach()
endfunction()
