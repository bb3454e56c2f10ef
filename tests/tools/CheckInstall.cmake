# Installs the build into a fresh prefix (STEP=install), then builds the host example of
# examples/host against it through find_package(Vexilo) (STEP=cmake) or through pkg-config
# (STEP=pkgconfig) and runs the build; the two builds are entries of their own, so that they run
# side by side. The host links the shared library, so a symbol it needs that the library hides
# fails the link. STEP=clients builds and runs the clients of tests/fixtures/clients the same way.
# Arguments: -DSTEP= -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR= -DCXX=
set(prefix ${WORK_DIR}/prefix)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

set(composition ${prefix}/share/vexilo/examples/iterations.vxc)
set(expected "Vexilo [0-9]+\\.[0-9]+\\.[0-9]+: lastIndex = 6\n")

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${WORK_DIR})
  file(MAKE_DIRECTORY ${WORK_DIR})
  run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  foreach(file lib/libvexilo.so.0 bin/vexilo-render include/vexilo/runtime/VXRuntime.h
               include/vexilo/platform/VXVersion.h lib/pkgconfig/vexilo.pc lib/cmake/Vexilo/VexiloConfigVersion.cmake
               share/vexilo/examples/iterations.vxc share/man/man1/vexilo-render.1)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "the install lacks ${file}")
    endif()
  endforeach()
  # The installed tool runs from the prefix without help from the environment.
  run("running the installed vexilo-render" ${prefix}/bin/vexilo-render --version)
  if(NOT last_output MATCHES "^vexilo-render [0-9]+\\.[0-9]+\\.[0-9]+\n$")
    message(FATAL_ERROR "the installed vexilo-render --version printed \"${last_output}\"")
  endif()
elseif(STEP STREQUAL "cmake")
  file(REMOVE_RECURSE ${WORK_DIR}/cmake-host)
  run("configuring the host" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/host -B ${WORK_DIR}/cmake-host
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX})
  run("building the host" ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-host)
  run("running the host" ${WORK_DIR}/cmake-host/vexilo-host ${composition} iterations 7 lastIndex 1)
  if(NOT last_output MATCHES "^${expected}$")
    message(FATAL_ERROR "the host built with find_package printed \"${last_output}\"")
  endif()
  # The off-screen host draws the sample sprite, orange, over the centre.
  run("running the off-screen host" ${WORK_DIR}/cmake-host/vexilo-offscreen ${prefix}/share/vexilo/examples/lfo-sprite.vxc
      size 0.5)
  if(NOT last_output STREQUAL "64x48, centre red 255 green 153 blue 0 alpha 255\n")
    message(FATAL_ERROR "the off-screen host printed \"${last_output}\"")
  endif()
elseif(STEP STREQUAL "pkgconfig")
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  run("pkg-config" pkg-config --cflags --libs vexilo)
  separate_arguments(flags UNIX_COMMAND "${last_output}")
  run("compiling the host with pkg-config" ${CXX} -std=c++20 ${SOURCE_DIR}/examples/host/main.cpp
      -o ${WORK_DIR}/pc-host ${flags})
  run("running the host built with pkg-config" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib
      ${WORK_DIR}/pc-host ${composition} iterations 7 lastIndex 1)
  if(NOT last_output MATCHES "^${expected}$")
    message(FATAL_ERROR "the host built with pkg-config printed \"${last_output}\"")
  endif()
elseif(STEP STREQUAL "clients")
  # Clients of tests/fixtures/clients, each built with pkg-config against the install alone.
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  run("pkg-config" pkg-config --cflags --libs vexilo)
  separate_arguments(flags UNIX_COMMAND "${last_output}")
  foreach(client faces globals)
    run("compiling the client ${client}" ${CXX} -std=c++20 ${SOURCE_DIR}/tests/fixtures/clients/${client}.cpp
        -o ${WORK_DIR}/client-${client} ${flags})
  endforeach()
  run("running the faces client" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib ${WORK_DIR}/client-faces
      ${composition} iterations)
  if(NOT last_output STREQUAL "faces: ok\n")
    message(FATAL_ERROR "the faces client printed \"${last_output}\"")
  endif()
  # Teardown after main is a matter of order and threads: several runs, each of which must end well.
  foreach(round RANGE 1 5)
    run("running the globals client (run ${round})" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib
        ${WORK_DIR}/client-globals ${prefix}/share/vexilo/examples/opencl-image.vxc)
    if(NOT last_output STREQUAL "globals: ok\n")
      message(FATAL_ERROR "the globals client printed \"${last_output}\"")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "STEP is install, cmake, pkgconfig or clients, not \"${STEP}\"")
endif()
