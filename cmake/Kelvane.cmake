# One library per source folder. Sources are picked up by glob so that adding a
# unit needs no edit here; a folder's dependencies are stated where it is added.
function(kv_library name dir)
  cmake_parse_arguments(KV "" "" "LINK;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${dir}/*.cpp ${dir}/*.h ${dir}/*.c)
  foreach(ex IN LISTS KV_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  list(FILTER srcs INCLUDE REGEX "\\.(cpp|c)$")
  if(srcs)
    file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS ${dir}/*.h)
    # Excluded subfolders belong to other libraries: their headers must not reach this
    # library's moc (a widget header would need Qt Widgets here).
    foreach(ex IN LISTS KV_EXCLUDE)
      list(FILTER hdrs EXCLUDE REGEX "${ex}")
    endforeach()
    add_library(${name} STATIC ${srcs} ${hdrs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${KV_LINK})
  else()
    # A folder without sources yet: headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${KV_LINK})
  endif()
endfunction()
