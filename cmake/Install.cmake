# What `cmake --install` puts below the prefix: the shared library (versioned soname), the faces of
# VX_FACES and every header they reach (below include/vexilo, in the layout of the sources, so
# that their includes of "runtime/VXPatch.h" and the like resolve), vexilo-render, vexilo-play and vexilo-editor, the sample
# compositions, a pkg-config file and the files of find_package(Vexilo).

# The headers the faces reach, following their quoted includes through the sources and the
# generated headers.
function(vx_face_headers out)
  set(pending ${VX_FACES})
  set(found "")
  while(pending)
    list(POP_FRONT pending header)
    if(header IN_LIST found)
      continue()
    endif()
    if(EXISTS ${PROJECT_SOURCE_DIR}/${header})
      set(path ${PROJECT_SOURCE_DIR}/${header})
    elseif(EXISTS ${PROJECT_BINARY_DIR}/generated/${header})
      set(path ${PROJECT_BINARY_DIR}/generated/${header})
    else()
      continue()  # a system header written with quotes
    endif()
    list(APPEND found ${header})
    file(STRINGS ${path} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
      list(APPEND pending ${included})
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

vx_face_headers(vx_installed_headers)
# Former names of installed headers, which hosts may still include.
list(APPEND vx_installed_headers plugin/VXPlugOutputImage.h)
foreach(header IN LISTS vx_installed_headers)
  get_filename_component(dir ${header} DIRECTORY)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${header})
    set(path ${PROJECT_SOURCE_DIR}/${header})
  else()
    set(path ${PROJECT_BINARY_DIR}/generated/${header})
  endif()
  install(FILES ${path} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vexilo/${dir} COMPONENT Development)
endforeach()
# Rescan when a header changes its includes.
foreach(header IN LISTS vx_installed_headers)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${header})
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${header})
  endif()
endforeach()

install(TARGETS vexilo EXPORT VexiloTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development)
# The installed tool finds the library beside it, wherever the prefix is.
file(RELATIVE_PATH vx_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(vexilo-render vexilo-play vexilo-editor PROPERTIES INSTALL_RPATH "$ORIGIN/${vx_bin_to_lib}")
install(TARGETS vexilo-render vexilo-play vexilo-editor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
file(GLOB vx_sample_compositions ${PROJECT_SOURCE_DIR}/examples/*.vxc)
install(FILES ${vx_sample_compositions} DESTINATION ${CMAKE_INSTALL_DATADIR}/vexilo/examples COMPONENT Runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/host/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vexilo/examples/host
        COMPONENT Development PATTERN build* EXCLUDE)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/plugin/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vexilo/examples/plugin
        COMPONENT Development PATTERN build* EXCLUDE)

# pkg-config: the headers include <epoxy/gl.h>, so epoxy is required. The install holds the shared
# library alone, which names its own dependencies, so nothing is listed for static links: pkg-config
# reads Requires.private for --cflags too, and every module there would have to be installed, with
# its headers, to build a host at all.
# The prefix is found from the file's own place, so `cmake --install --prefix` anywhere works.
file(RELATIVE_PATH vx_pc_up /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" vx_pc_up "${vx_pc_up}")
set(VX_PC_PREFIX "\${pcfiledir}/${vx_pc_up}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vexilo.pc.in ${PROJECT_BINARY_DIR}/vexilo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vexilo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

include(CMakePackageConfigHelpers)
set(vx_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Vexilo)
install(EXPORT VexiloTargets NAMESPACE Vexilo:: DESTINATION ${vx_cmake_dir} COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VexiloConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VexiloConfig.cmake INSTALL_DESTINATION ${vx_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VexiloConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VexiloConfig.cmake ${PROJECT_BINARY_DIR}/VexiloConfigVersion.cmake
        DESTINATION ${vx_cmake_dir} COMPONENT Development)

# Last, once the library is in place: the loader's cache learns of it when the prefix is one the
# loader searches (see cmake/LoaderCache.cmake).
install(CODE "set(VX_LIBDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/LoaderCache.cmake\")" COMPONENT Runtime)
