# Shared helpers of the build.

# Warnings for our own targets; errors in CI.
function(vx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 reports impossible overlaps inside libstdc++'s string copies at -O3 (false positives).
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(VX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(VX_SANITIZE)
  add_compile_options(-fsanitize=${VX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${VX_SANITIZE})
  # The checks left out, with their reasons (clang reads the list; gcc has no such option).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-fsanitize-ignorelist=${CMAKE_SOURCE_DIR}/tests/ubsan-ignorelist.txt)
  endif()
endif()
# Fuzz builds instrument every object for coverage, so that libFuzzer sees the library's edges and
# not only those of the target's own file; the targets link libFuzzer itself (fuzz/).
if(VX_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
  # Line tables are all a sanitizer report reads; full debug information in each of the thirty-odd
  # targets would fill gigabytes.
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-gline-tables-only>)
endif()

# lld links the executables that take the whole library (tests, benchmarks, fuzz targets) in a
# fraction of the default linker's time: most of what they copy is debug information.
option(VX_LLD "Link with lld where the compiler can" ON)
if(VX_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld VX_HAVE_LLD)
  if(VX_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Precompiled headers hold the standard library and the test and benchmark frameworks, never our
# own headers, which change too often: almost all of a unit's preprocessed text is the standard
# library. One target builds each header and the others reuse it (REUSE_FROM), which takes the same
# definitions and code-generation flags: one for the library's objects, one each for the test and
# benchmark executables (position-independent as executables, not as libraries).
set(VX_PCH_STANDARD_HEADERS
  <algorithm> <array> <atomic> <bit> <cerrno> <chrono> <cmath> <condition_variable> <cstddef> <cstdint>
  <cstdio> <cstdlib> <cstring> <deque> <exception> <functional> <initializer_list> <iterator> <limits> <map>
  <memory> <mutex> <new> <optional> <ostream> <set> <span> <stdexcept> <string> <string_view> <system_error>
  <thread> <tuple> <type_traits> <typeinfo> <unordered_map> <unordered_set> <utility> <vector>)

# vx_add_pch(<name> HEADERS <header>... [LINK <target>...] [EXECUTABLES]): an object library that only
# builds the precompiled header of <header>... with the usage requirements of LINK; EXECUTABLES
# compiles it as executables are compiled.
function(vx_add_pch name)
  cmake_parse_arguments(arg "EXECUTABLES" "" "HEADERS;LINK" ${ARGN})
  set(source ${PROJECT_BINARY_DIR}/generated/vx_pch.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// The one source of the targets that only build a precompiled header.\n")
  endif()
  add_library(${name} OBJECT ${source})
  target_link_libraries(${name} PRIVATE ${arg_LINK})
  if(arg_EXECUTABLES)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${name} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  endif()
  target_precompile_headers(${name} PRIVATE ${arg_HEADERS})
endfunction()

# The executables defined in `dir` and the folders below it.
function(vx_directory_executables out dir)
  set(found "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vx_directory_executables(below ${sub})
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# `target` reuses the precompiled header of `pch`.
function(vx_use_pch target pch)
  target_precompile_headers(${target} REUSE_FROM ${pch})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
    # GCC 12 no longer takes libstdc++'s inlined string copies for a system header's code when the
    # header comes precompiled, and reports its false positives on them (out-of-bounds copies and
    # reads past the end of a short string's buffer).
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overread -Wno-stringop-overflow)
  endif()
endfunction()

# Every executable of `dir` (and below) reuses the precompiled header of `pch`.
function(vx_reuse_pch_in_directory dir pch)
  vx_directory_executables(targets ${dir})
  foreach(t IN LISTS targets)
    vx_use_pch(${t} ${pch})
  endforeach()
endfunction()

# Tests and benchmarks keep line tables only in builds with optimised debug information: their
# backtraces still name files, functions and lines, and their units compile in about two thirds of
# the time. The library keeps its full debug information; debug builds keep it everywhere.
function(vx_line_tables_only_in_directory dir pch)
  vx_directory_executables(targets ${dir})
  foreach(t IN LISTS targets ITEMS ${pch})
    target_compile_options(${t} PRIVATE $<$<CONFIG:RelWithDebInfo>:-g1>)
  endforeach()
endfunction()

# vx_unity_batches(<target> <size> [<source>...]): the target compiles its sources in batches of up to
# <size> sources of one folder each, in the order of their names; the sources given compile alone.
function(vx_unity_batches target size)
  set(alone ${ARGN})
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(folders "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
    if(path IN_LIST alone)
      set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      continue()
    endif()
    get_filename_component(folder ${path} DIRECTORY)
    string(MAKE_C_IDENTIFIER "${folder}" key)
    list(APPEND folders ${key})
    list(APPEND sources_${key} ${path})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(key IN LISTS folders)
    list(SORT sources_${key})
    set(index 0)
    foreach(path IN LISTS sources_${key})
      math(EXPR batch "${index} / ${size}")
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${path})
      get_filename_component(reldir ${rel} DIRECTORY)
      string(MAKE_C_IDENTIFIER "${reldir}_${batch}" group)
      set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${group})
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# ccache caches units that use a precompiled header only with these sloppiness settings (it hashes
# the precompiled header itself, but cannot see what its definitions and time macros affect).
if(CMAKE_CXX_COMPILER_LAUNCHER AND NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
  list(GET CMAKE_CXX_COMPILER_LAUNCHER -1 vx_launcher)
  get_filename_component(vx_launcher_name ${vx_launcher} NAME)
  if(vx_launcher_name STREQUAL "ccache")
    execute_process(COMMAND ${vx_launcher} --get-config sloppiness OUTPUT_VARIABLE vx_sloppiness
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REPLACE " " "" vx_sloppiness "${vx_sloppiness}")
    string(REPLACE "," ";" vx_sloppiness "${vx_sloppiness}")
    if(NOT "pch_defines" IN_LIST vx_sloppiness OR NOT "time_macros" IN_LIST vx_sloppiness)
      list(APPEND vx_sloppiness pch_defines time_macros)
      list(REMOVE_DUPLICATES vx_sloppiness)
      list(REMOVE_ITEM vx_sloppiness "")
      string(REPLACE ";" "," vx_sloppiness "${vx_sloppiness}")
      set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=${vx_sloppiness} ${CMAKE_CXX_COMPILER_LAUNCHER})
    endif()
  endif()
endif()

# The layers of the library, lowest first. A folder may include its own headers and those of every
# folder on a lower line; folders on one line (render and image) lean on each other through the
# headers of VX_LAYER_SHARED_HEADERS only. Folders that do not exist yet keep their place.
set(VX_LAYERS
  platform
  engine
  sceneio
  graph
  runtime
  "render image"
  expression
  streams
  scene
  patches
  plugin
  views
  editor)

# Layers inside folders, each "PREFIX: BELOW...": the files below PREFIX include, inside their folder,
# only PREFIX itself and the layers it names, with what those sit on in turn (besides the folders of
# lower lines of VX_LAYERS). "PREFIX/*" makes each subfolder of PREFIX a layer of its own. Files of a
# folder outside its inner layers (faces, the built-in tables) sit above all of them. Layers that do
# not exist yet keep their place.
set(VX_INNER_LAYERS
  # The foundation: objects and values at the bottom, then run loops and dispatch queues, then
  # property lists (whose writer flattens large documents on the dispatch pool), then files and
  # bundles (which read property lists) and URL loading (driven from run loops).
  "platform/Ks/core:"
  "platform/Ks/runloop: platform/Ks/core"
  "platform/Ks/plist: platform/Ks/core platform/Ks/runloop"
  "platform/Ks/files: platform/Ks/plist"
  "platform/Ks/url: platform/Ks/runloop"
  "platform/Es:"
  "platform/Sys: platform/Ks"
  "platform/Rf: platform/Ks platform/Sys"
  "platform/Dy: platform/Ks"
  "platform/ZGL: platform/Ks"
  "platform/Mv: platform/Ks"
  "platform/Net: platform/Ks"
  "platform/Hid: platform/Sys"
  "platform/Fy: platform/Dy platform/ZGL"
  "platform/Tx: platform/Dy platform/Sys"
  "platform/Ds: platform/Dy"
  "platform/Fm: platform/Fy platform/Sys platform/ZGL"
  # The toolkit and the layer compositor come above the image filters.
  "platform/Ly: platform/Fm platform/Tx"
  "platform/KsApp: platform/Ly"
  # The 3-D engine: foundation (the object model, type registration, protocol tables, logging, base
  # types, lists and index sets) and math at the bottom; core, primitives and utilities; animation
  # and transactions; the renderer and its effects on top (the only ones that call OpenGL, see below).
  "engine/foundation:"
  "engine/math: engine/foundation"
  "engine/core: engine/math"
  "engine/primitives: engine/core"
  "engine/utilities: engine/core engine/primitives"
  "engine/animation: engine/core engine/primitives engine/utilities"
  "engine/transactions: engine/core engine/animation"
  "engine/fx: engine/animation engine/transactions"
  "engine/renderer: engine/fx"
  # Patch families share only patches/common; none includes another.
  "patches/common:"
  "patches/*: patches/common"
  "patches/values/*: patches/common")

# System headers kept to some layers of a folder: "SCOPE=HEADER PREFIXES:LAYERS", comma-separated.
set(VX_LAYER_SYSTEM_INCLUDES
  "engine=GL/,epoxy/,EGL/:engine/renderer,engine/fx")

# The headers that render/ and image/ take from each other: the pipeline draws through the OpenGL
# context wrapper and keeps its caches and buffers in the rendering layer's resource pools, which
# hold image caches in turn; the queue snapshots image inputs, and texture snapshots wrap a copied
# texture in a texture buffer.
set(VX_LAYER_SHARED_HEADERS
  render/VXResource.h
  render/VXResourcePool.h
  render/VXZGLContext.h
  image/VXCache.h
  image/VXImage.h
  image/VXImageExporter.h
  image/VXImageManager.h
  image/VXImagePort.h
  image/VXImageTextureBuffer.h
  image/VXPixelFormat.h
  image/VXProvider_Filtrum.h)

# The face of each subsystem: the one header that lists what hosts and plug-ins may use. Installing
# the library copies the faces and the headers they include.
set(VX_FACES
  platform/VXPlatform.h
  graph/VXGraph.h
  runtime/VXRuntime.h
  render/VXRender.h
  image/VXImagePipeline.h
  expression/VXExpression.h
  streams/VXStreams.h
  patches/VXPatches.h
  plugin/VXPlugInKit.h
  views/VXViews.h
  editor/VXEditor.h)

# Folders of hosts, which build against the faces only.
set(VX_HOST_FOLDERS tools)

# The command that checks the sources below `root` against the layer order.
function(vx_layer_check_command out root)
  set(${out} ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/check_layers.py ${root} --levels ${VX_LAYERS}
      --inner ${VX_INNER_LAYERS} --system-includes ${VX_LAYER_SYSTEM_INCLUDES} --shared ${VX_LAYER_SHARED_HEADERS}
      --faces ${VX_FACES} --hosts ${VX_HOST_FOLDERS} PARENT_SCOPE)
endfunction()

# One object library per source folder (vexilo_<folder>); each links PRIVATE the folders below it,
# so the order of VX_LAYERS is written in the build graph. Every .cpp below the folder is built in.
set_property(GLOBAL PROPERTY VX_LAYER_TARGETS "")
function(vx_add_folder_sources)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(target vexilo_${folder})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(${target} OBJECT ${sources})
  target_link_libraries(${target} PUBLIC vexilo_deps)
  target_compile_definitions(${target} PRIVATE VX_BUILDING_LIBRARY=1)
  vx_warnings(${target})
  set(below "")
  set(found OFF)
  foreach(level IN LISTS VX_LAYERS)
    string(REPLACE " " ";" members "${level}")
    if(folder IN_LIST members)
      set(found ON)
      break()
    endif()
    foreach(m IN LISTS members)
      if(EXISTS ${PROJECT_SOURCE_DIR}/${m}/CMakeLists.txt)
        list(APPEND below vexilo_${m})
      endif()
    endforeach()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "${folder}/ has no place in VX_LAYERS")
  endif()
  if(below)
    target_link_libraries(${target} PRIVATE ${below})
  endif()
  set_property(GLOBAL APPEND PROPERTY VX_LAYER_TARGETS ${target})
endfunction()

# The exit status of a test executable whose cases were all skipped (tests/support/TestMain.cpp).
set(VX_TEST_SKIP_CODE 77)
# The environment of every test entry. ctest runs many test processes at once, and the OpenMP
# teams of the system's image operations (a thread per core in each process) would otherwise spin
# while they wait and starve each other: one tone-mapping operation took seconds instead of tens
# of milliseconds.
set(VX_TEST_ENVIRONMENT OMP_WAIT_POLICY=passive)

# Text in the tests lays out and draws with the fonts of the packages that scripts/install-deps.sh
# installs and nothing else (tests/support/fonts.conf.in), whatever else the machine has: the same
# pixels on a bare machine, on a desktop with hundreds of fonts and in CI. fonts-dejavu-extra
# shares the folder of fonts-dejavu-core, so the DejaVu faces are named one by one. The cache is
# the build tree's own. The library itself keeps reading the user's configuration.
set(VX_TEST_FONT_PACKAGE_FACES
  /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
  /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
  /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
  /usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf
  /usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf
  /usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf)
set(VX_TEST_FONT_PACKAGE_DIRS /usr/share/fonts/truetype/dejavu /usr/share/fonts/truetype/liberation2)
set(VX_TEST_FONT_CONFIG ${PROJECT_BINARY_DIR}/tests/fontconfig/fonts.conf)
# The same rules with every font of the machine in view as well (the system's font folders): the
# text and golden suites run once more under it (VX_TEST_FONT_SUITES, tests/CMakeLists.txt) and
# must give the same result, which fails where a test depends on a face outside the set above.
set(VX_TEST_WIDE_FONT_CONFIG ${PROJECT_BINARY_DIR}/tests/fontconfig/fonts-wide.conf)
function(vx_write_test_font_config path description dirs faces)
  set(VX_TEST_FONT_DESCRIPTION "${description}")
  set(VX_TEST_FONT_CACHE ${PROJECT_BINARY_DIR}/tests/fontconfig/cache)
  set(VX_TEST_FONT_DIRS "")
  foreach(dir IN LISTS dirs)
    string(APPEND VX_TEST_FONT_DIRS "\t<dir>${dir}</dir>\n")
  endforeach()
  set(VX_TEST_FONT_SELECT "")
  if(faces)
    set(VX_TEST_FONT_SELECT "\t<selectfont>\n\t\t<rejectfont><glob>/usr/share/fonts/truetype/dejavu/*</glob></rejectfont>\n\t\t<acceptfont>\n")
    foreach(face IN LISTS faces)
      string(APPEND VX_TEST_FONT_SELECT "\t\t\t<glob>${face}</glob>\n")
    endforeach()
    string(APPEND VX_TEST_FONT_SELECT "\t\t</acceptfont>\n\t</selectfont>")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/tests/support/fonts.conf.in ${path} @ONLY)
endfunction()
vx_write_test_font_config(${VX_TEST_FONT_CONFIG} "The fonts of the test run" "${VX_TEST_FONT_PACKAGE_DIRS}"
                          "${VX_TEST_FONT_PACKAGE_FACES}")
vx_write_test_font_config(${VX_TEST_WIDE_FONT_CONFIG} "The fonts of the test run and every font of the machine"
                          "${VX_TEST_FONT_PACKAGE_DIRS};/usr/share/fonts;/usr/local/share/fonts" "")
set(VX_TEST_WIDE_FONT_ENVIRONMENT ${VX_TEST_ENVIRONMENT} FONTCONFIG_FILE=${VX_TEST_WIDE_FONT_CONFIG})
list(APPEND VX_TEST_ENVIRONMENT FONTCONFIG_FILE=${VX_TEST_FONT_CONFIG})

# One ctest entry per GoogleTest suite of `target` (a process per suite, not per case), found by
# listing the executable's tests whenever it or these arguments change. The entries carry
# `LABEL`, or the label of the last SUITE_LABELS rule (Prefix=label) whose prefix starts the
# suite's name; SHARDS (Suite=N) splits a long suite into N entries Suite/1ofN ... so that it does
# not hold up the rest; BY_CASE makes an entry Suite.Case per case instead. The suites whose name
# starts with one of VX_TEST_FONT_SUITES run once more as Suite@wide-fonts (label fonts-wide), with
# every font of the machine in view; those whose name starts with one of VX_TEST_PRIVILEGE_SUITES
# carry the label "privileges" as well.
function(vx_add_test_suites target)
  cmake_parse_arguments(arg "BY_CASE" "LABEL;TIMEOUT" "SUITE_LABELS;SHARDS" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  set(script ${PROJECT_SOURCE_DIR}/tests/support/DiscoverTestSuites.cmake)
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  # Rewritten only when the arguments change, so that a new shard count lists the suites again.
  set(arguments_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.arguments)
  file(CONFIGURE OUTPUT ${arguments_file}
       CONTENT "${arg_BY_CASE}|${arg_LABEL}|${arg_SUITE_LABELS}|${arg_SHARDS}|${arg_TIMEOUT}|${VX_TEST_SKIP_CODE}|${VX_TEST_ENVIRONMENT}|${VX_TEST_FONT_SUITES}|${VX_TEST_WIDE_FONT_ENVIRONMENT}|${VX_TEST_PRIVILEGE_SUITES}\n")
  add_custom_command(
    OUTPUT ${ctest_file}
    COMMAND ${CMAKE_COMMAND}
            -D TEST_EXECUTABLE=$<TARGET_FILE:${target}>
            -D TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}
            -D CTEST_FILE=${ctest_file}
            -D LABEL=${arg_LABEL}
            -D "SUITE_LABELS=${arg_SUITE_LABELS}"
            -D "SHARDS=${arg_SHARDS}"
            -D BY_CASE=${arg_BY_CASE}
            -D TIMEOUT=${arg_TIMEOUT}
            -D SKIP_CODE=${VX_TEST_SKIP_CODE}
            -D "ENVIRONMENT=${VX_TEST_ENVIRONMENT}"
            -D "FONT_SUITES=${VX_TEST_FONT_SUITES}"
            -D "PRIVILEGE_SUITES=${VX_TEST_PRIVILEGE_SUITES}"
            -D "FONT_ENVIRONMENT=${VX_TEST_WIDE_FONT_ENVIRONMENT}"
            -D DISCOVERY_TIMEOUT=60
            -P ${script}
    DEPENDS ${target} ${arguments_file} ${script}
    COMMENT "Listing the test suites of ${target}"
    VERBATIM)
  add_custom_target(${target}_suites ALL DEPENDS ${ctest_file})
  file(WRITE ${include_file}
    "if(EXISTS \"${ctest_file}\")\n"
    "  include(\"${ctest_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# A test executable per test folder: every .cpp below tests/<folder>, with the shared test main.
# VX_TEST_SHARDS (tests/CMakeLists.txt) names the suites that run in several entries; the folders
# of VX_TEST_FOLDERS_BY_CASE keep one entry per case.
function(vx_add_test_folder folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target ${folder}_tests)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE vx_test_support vexilo_static GTest::gtest GTest::gmock)
  vx_warnings(${target})
  if(folder IN_LIST VX_TEST_FOLDERS_BY_CASE)
    vx_add_test_suites(${target} LABEL ${folder} BY_CASE TIMEOUT 300)
  else()
    # Tests of real devices (suites named HidRealDevice...) carry the label "device" instead, those of
    # a real X server (suites named X11...) the label "x11", and the engine's drawing tests
    # (EngineGL...) the label "gl".
    vx_add_test_suites(${target} LABEL ${folder} SUITE_LABELS HidRealDevice=device X11=x11 EngineGL=gl
                       SHARDS ${VX_TEST_SHARDS})
  endif()
endfunction()
