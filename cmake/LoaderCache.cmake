# Run by `cmake --install` after the library is installed into VX_LIBDIR: a program linked with
# the library finds it only once the loader's cache lists it, or through LD_LIBRARY_PATH. When
# the loader searches VX_LIBDIR and we are root, ldconfig is run; otherwise one line says what to
# run. A staged install (DESTDIR, as packages are built) leaves the cache to the package's scripts.
# In: VX_LIBDIR; VX_LDCONFIG, the ldconfig command with any arguments, separated by spaces (found
# on the system when not given).
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
if(NOT VX_LDCONFIG)
  # /sbin is often not on a user's PATH.
  find_program(vx_ldconfig_program ldconfig PATHS /sbin /usr/sbin)
  if(NOT vx_ldconfig_program)
    message(STATUS "Vexilo: no ldconfig found; run programs linked with the library with "
                   "LD_LIBRARY_PATH=${VX_LIBDIR}")
    return()
  endif()
  set(VX_LDCONFIG ${vx_ldconfig_program})
endif()
separate_arguments(VX_LDCONFIG UNIX_COMMAND "${VX_LDCONFIG}")

# The folders the loader searches, as ldconfig lists them ("/usr/local/lib: (from ...)"), without
# reading or writing the cache; the folders compare by their real paths (/lib is /usr/lib on most
# systems).
execute_process(COMMAND ${VX_LDCONFIG} -v -N -X OUTPUT_VARIABLE vx_listing ERROR_QUIET)
string(REGEX MATCHALL "(^|\n)/[^:\n]*:" vx_folders "${vx_listing}")
file(REAL_PATH "${VX_LIBDIR}" vx_libdir)
set(vx_searched OFF)
foreach(folder IN LISTS vx_folders)
  string(REGEX REPLACE "^\n?(.*):$" "\\1" folder "${folder}")
  if(EXISTS "${folder}")
    file(REAL_PATH "${folder}" folder)
    if(folder STREQUAL vx_libdir)
      set(vx_searched ON)
    endif()
  endif()
endforeach()

if(NOT vx_searched)
  message(STATUS "Vexilo: the loader does not search ${VX_LIBDIR}: run programs linked with the library with "
                 "LD_LIBRARY_PATH=${VX_LIBDIR}, or give them an rpath")
  return()
endif()
execute_process(COMMAND id -u OUTPUT_VARIABLE vx_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT vx_uid STREQUAL "0")
  message(STATUS "Vexilo: run \"sudo ldconfig\" once, so that programs find libvexilo.so.0 in ${VX_LIBDIR}")
  return()
endif()
execute_process(COMMAND ${VX_LDCONFIG} RESULT_VARIABLE vx_status ERROR_VARIABLE vx_error)
if(vx_status EQUAL 0)
  message(STATUS "Vexilo: ran ldconfig, so that programs find libvexilo.so.0 in ${VX_LIBDIR}")
else()
  string(STRIP "${vx_error}" vx_error)
  message(WARNING "Vexilo: ldconfig failed (${vx_status}): ${vx_error}; programs may not find libvexilo.so.0 "
                  "until it runs")
endif()
