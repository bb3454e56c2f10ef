# Installs the build into a fresh prefix, then compiles one source that includes every face with
# each inline function kept (-fkeep-inline-functions) and links it as a shared object that must
# leave nothing undefined: inline code of a public header that calls a function or reads data the
# library does not export (a detail helper, a hidden global) fails here, naming the symbol, before
# a host that happens to call it does.
# It works in a temporary folder of its own, removed when it ends.
# Arguments: -DBUILD_DIR= -DCXX= -DFACES=a;b;...
include(${CMAKE_CURRENT_LIST_DIR}/../support/ScratchFolder.cmake)
vx_scratch_folder(WORK_DIR face-inlines)
set(prefix ${WORK_DIR}/prefix)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    vx_fail("${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(source "// Every face of the library.\n")
foreach(face IN LISTS FACES)
  string(APPEND source "#include \"${face}\"\n")
endforeach()
file(WRITE ${WORK_DIR}/faces.cpp "${source}")

set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run("pkg-config" pkg-config --cflags vexilo)
separate_arguments(cflags UNIX_COMMAND "${last_output}")
run("pkg-config" pkg-config --libs vexilo)
separate_arguments(libs UNIX_COMMAND "${last_output}")
run("compiling the faces" ${CXX} -std=c++20 -O0 -g0 -fPIC -fkeep-inline-functions ${cflags} -c ${WORK_DIR}/faces.cpp
    -o ${WORK_DIR}/faces.o)
execute_process(COMMAND ${CXX} -shared -o ${WORK_DIR}/faces.so ${WORK_DIR}/faces.o -Wl,--no-undefined ${libs}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  string(REGEX MATCHALL "undefined reference to `[^']+'" refs "${err}")
  list(REMOVE_DUPLICATES refs)
  list(JOIN refs "\n" refs)
  vx_fail("inline code of the faces uses what the library does not export:\n${refs}\n${err}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
