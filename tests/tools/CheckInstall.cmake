# Installs the build into a fresh prefix and checks the install (STEP=install), or installs it and
# builds the host example of examples/host against it through find_package(Vexilo) (STEP=cmake) or
# through pkg-config (STEP=pkgconfig) and runs the build; each is an entry of its own, so that they
# run side by side. The host links the shared library, so a symbol it needs that the library hides
# fails the link. STEP=clients builds and runs the clients of tests/fixtures/clients the same way.
# The install is stripped, as `make install` makes it; the host builds with pkg-config see only the
# modules vexilo.pc requires, and the clients compile with -Wshadow and warnings as errors, as a
# host's own sources may. STEP=loader runs the loader-cache step of the install on its own.
# Each step works in a temporary folder of its own, removed when it ends, and the steps that build
# against an install make their own: no two entries, and no two runs over one build folder, share
# a path.
# Arguments: -DSTEP= -DBUILD_DIR= -DSOURCE_DIR= -DCXX= -DREADELF=
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../support/ScratchFolder.cmake)
vx_scratch_folder(WORK_DIR install-${STEP})
set(prefix ${WORK_DIR}/prefix)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    vx_fail("${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

# The build installed into the step's prefix, stripped, as `make install` makes it.
function(install_build)
  run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --strip)
  set(last_output "${last_output}" PARENT_SCOPE)
endfunction()

set(composition ${prefix}/share/vexilo/examples/iterations.vxc)
set(expected "Vexilo [0-9]+\\.[0-9]+\\.[0-9]+: lastIndex = 6\n")

if(STEP STREQUAL "install")
  install_build()
  # The prefix is not one the loader searches: one line says how programs find the library.
  string(FIND "${last_output}" "Vexilo: the loader does not search ${prefix}/lib: run programs linked with the library with LD_LIBRARY_PATH=${prefix}/lib" at)
  if(at LESS 0)
    vx_fail("the install did not say how programs find the library:\n${last_output}")
  endif()
  run("reading the installed library's sections" ${READELF} -S -W ${prefix}/lib/libvexilo.so.0)
  if(last_output MATCHES "[ \t](\\.symtab|\\.debug_[a-z]+)[ \t]")
    vx_fail("the installed library is not stripped: it has ${CMAKE_MATCH_1}")
  endif()
  foreach(file lib/libvexilo.so.0 bin/vexilo-render bin/vexilo-play bin/vexilo-editor include/vexilo/runtime/VXRuntime.h
               include/vexilo/platform/VXVersion.h lib/pkgconfig/vexilo.pc lib/cmake/Vexilo/VexiloConfigVersion.cmake
               share/vexilo/examples/iterations.vxc share/man/man1/vexilo-render.1
               share/man/man1/vexilo-editor.1 include/vexilo/editor/VXEditor.h)
    if(NOT EXISTS ${prefix}/${file})
      vx_fail("the install lacks ${file}")
    endif()
  endforeach()
  # The installed tool runs from the prefix without help from the environment.
  run("running the installed vexilo-render" ${prefix}/bin/vexilo-render --version)
  if(NOT last_output MATCHES "^vexilo-render [0-9]+\\.[0-9]+\\.[0-9]+\n$")
    vx_fail("the installed vexilo-render --version printed \"${last_output}\"")
  endif()
  run("running the installed vexilo-play" ${prefix}/bin/vexilo-play --help)
  if(NOT last_output MATCHES "vexilo-play")
    vx_fail("the installed vexilo-play --help printed \"${last_output}\"")
  endif()
  run("running the installed vexilo-editor" ${prefix}/bin/vexilo-editor --help)
  if(NOT last_output MATCHES "vexilo-editor")
    vx_fail("the installed vexilo-editor --help printed \"${last_output}\"")
  endif()
elseif(STEP STREQUAL "cmake")
  install_build()
  run("configuring the host" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/host -B ${WORK_DIR}/cmake-host
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX})
  run("building the host" ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-host)
  run("running the host" ${WORK_DIR}/cmake-host/vexilo-host ${composition} iterations 7 lastIndex 1)
  if(NOT last_output MATCHES "^${expected}$")
    vx_fail("the host built with find_package printed \"${last_output}\"")
  endif()
  # The off-screen host draws the sample sprite, orange, over the centre.
  run("running the off-screen host" ${WORK_DIR}/cmake-host/vexilo-offscreen ${prefix}/share/vexilo/examples/lfo-sprite.vxc
      size 0.5)
  if(NOT last_output STREQUAL "64x48, centre red 255 green 153 blue 0 alpha 255\n")
    vx_fail("the off-screen host printed \"${last_output}\"")
  endif()
elseif(STEP STREQUAL "pkgconfig")
  install_build()
  # pkg-config sees vexilo.pc and the modules it requires, with theirs (linked into a folder of
  # their own), and no others: a host needs the development files of those modules only.
  set(seen "")
  run("pkg-config" pkg-config --with-path=${prefix}/lib/pkgconfig --print-requires vexilo)
  string(REGEX MATCHALL "[^ \t\n]+" pending "${last_output}")
  set(visible ${WORK_DIR}/pkgconfig-visible)
  file(MAKE_DIRECTORY ${visible})
  while(pending)
    list(POP_FRONT pending module)
    if(module IN_LIST seen OR module MATCHES "^[<>=!]" OR module MATCHES "^[0-9]")
      continue()
    endif()
    list(APPEND seen ${module})
    run("finding ${module}.pc" pkg-config --variable=pcfiledir ${module})
    string(STRIP "${last_output}" dir)
    file(CREATE_LINK ${dir}/${module}.pc ${visible}/${module}.pc SYMBOLIC)
    foreach(kind requires requires-private)
      run("the modules ${module} requires" pkg-config --print-${kind} ${module})
      string(REGEX MATCHALL "[^ \t\n]+" more "${last_output}")
      list(APPEND pending ${more})
    endforeach()
  endwhile()
  set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/lib/pkgconfig:${visible})
  set(ENV{PKG_CONFIG_PATH} "")
  run("pkg-config with only the modules vexilo.pc requires" pkg-config --cflags --libs vexilo)
  separate_arguments(flags UNIX_COMMAND "${last_output}")
  run("compiling the host with pkg-config" ${CXX} -std=c++20 ${SOURCE_DIR}/examples/host/main.cpp
      -o ${WORK_DIR}/pc-host ${flags})
  run("running the host built with pkg-config" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib
      ${WORK_DIR}/pc-host ${composition} iterations 7 lastIndex 1)
  if(NOT last_output MATCHES "^${expected}$")
    vx_fail("the host built with pkg-config printed \"${last_output}\"")
  endif()
elseif(STEP STREQUAL "clients")
  install_build()
  # Clients of tests/fixtures/clients, each built with pkg-config against the install alone.
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  run("pkg-config" pkg-config --cflags --libs vexilo)
  separate_arguments(flags UNIX_COMMAND "${last_output}")
  foreach(client faces globals textures)
    run("compiling the client ${client}" ${CXX} -std=c++20 -Wall -Wextra -Wshadow -Werror
        ${SOURCE_DIR}/tests/fixtures/clients/${client}.cpp -o ${WORK_DIR}/client-${client} ${flags})
  endforeach()
  run("running the faces client" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib ${WORK_DIR}/client-faces
      ${composition} iterations)
  if(NOT last_output STREQUAL "faces: ok\n")
    vx_fail("the faces client printed \"${last_output}\"")
  endif()
  # Teardown after main is a matter of order and threads: several runs, each of which must end well.
  foreach(round RANGE 1 5)
    run("running the globals client (run ${round})" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib
        ${WORK_DIR}/client-globals ${prefix}/share/vexilo/examples/opencl-image.vxc)
    if(NOT last_output STREQUAL "globals: ok\n")
      vx_fail("the globals client printed \"${last_output}\"")
    endif()
  endforeach()
  # The same client under AddressSanitizer: its allocator sees every free of the library, so a
  # teardown that frees twice or frees a destroyed static's memory fails here even when the plain
  # run survives it. Leaks are another matter (the filter layer's own are known), so they are off.
  run("compiling the globals client with AddressSanitizer" ${CXX} -std=c++20 -fsanitize=address -g
      ${SOURCE_DIR}/tests/fixtures/clients/globals.cpp -o ${WORK_DIR}/client-globals-asan ${flags})
  foreach(round RANGE 1 2)
    run("running the globals client under AddressSanitizer (run ${round})" ${CMAKE_COMMAND} -E env
        LD_LIBRARY_PATH=${prefix}/lib ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
        ${WORK_DIR}/client-globals-asan ${prefix}/share/vexilo/examples/opencl-image.vxc)
    if(NOT last_output STREQUAL "globals: ok\n")
      vx_fail("the globals client under AddressSanitizer printed \"${last_output}\"")
    endif()
  endforeach()
  # GPU objects of the host's own (a renderer of an image composition, a texture buffer rendered
  # into, a stream of the image) released after main, when the thread's OpenGL state is gone.
  run("compiling the textures client with AddressSanitizer" ${CXX} -std=c++20 -fsanitize=address -g
      ${SOURCE_DIR}/tests/fixtures/clients/textures.cpp -o ${WORK_DIR}/client-textures-asan ${flags})
  foreach(variant textures textures-asan)
    foreach(round RANGE 1 3)
      run("running the ${variant} client (run ${round})" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib
          ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 ${WORK_DIR}/client-${variant}
          ${prefix}/share/vexilo/examples/image-sources.vxc picture)
      if(NOT last_output STREQUAL "textures: ok\n")
        vx_fail("the ${variant} client printed \"${last_output}\"")
      endif()
    endforeach()
  endforeach()
elseif(STEP STREQUAL "loader")
  # A folder every loader searches: the one that holds the C library.
  run("finding the C library" ${CXX} -print-file-name=libc.so.6)
  string(STRIP "${last_output}" libc)
  get_filename_component(searched ${libc} DIRECTORY)
  file(REAL_PATH ${searched} searched)
  find_program(ldconfig ldconfig PATHS /sbin /usr/sbin REQUIRED)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(uid STREQUAL "0")
    set(expected_searched "Vexilo: ran ldconfig, so that programs find libvexilo.so.0 in ${searched}")
  else()
    set(expected_searched "Vexilo: run \"sudo ldconfig\" once, so that programs find libvexilo.so.0 in ${searched}")
  endif()
  file(MAKE_DIRECTORY ${WORK_DIR}/unsearched)
  # Each case: the library folder, DESTDIR, and the line expected ("" for none). ldconfig runs
  # with -N -X, which change nothing on the system.
  foreach(case "${searched}||${expected_searched}"
               "${WORK_DIR}/unsearched||Vexilo: the loader does not search ${WORK_DIR}/unsearched: run programs linked with the library with LD_LIBRARY_PATH=${WORK_DIR}/unsearched, or give them an rpath"
               "${searched}|${WORK_DIR}/stage|")
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 libdir)
    list(GET fields 1 destdir)
    list(GET fields 2 line)
    run("the loader-cache step for ${libdir}" ${CMAKE_COMMAND} -E env DESTDIR=${destdir} ${CMAKE_COMMAND}
        -DVX_LIBDIR=${libdir} "-DVX_LDCONFIG=${ldconfig} -N -X" -P ${SOURCE_DIR}/cmake/LoaderCache.cmake)
    string(STRIP "${last_output}" said)
    if(NOT line STREQUAL "")
      set(line "-- ${line}")
    endif()
    if(NOT said STREQUAL line)
      vx_fail("for ${libdir} (DESTDIR \"${destdir}\") the loader-cache step printed \"${said}\", not \"${line}\"")
    endif()
  endforeach()
else()
  vx_fail("STEP is install, cmake, pkgconfig, clients or loader, not \"${STEP}\"")
endif()
vx_scratch_folder_remove()
