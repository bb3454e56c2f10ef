# Installs the build into a fresh prefix, builds the sample plug-in of examples/plugin against
# the installed headers (its own CMake project, as a third party would), puts the bundle into a
# library folder of its own and plays the sample composition with the installed vexilo-render:
# the scan finds the bundle, the patch loads its code, and the published stripe width follows
# the published stripe count. The frame is also rendered to a PNG file, and --info shows what the
# plug-in declares of its input.
# It works in a temporary folder of its own, removed when it ends.
# Arguments: -DBUILD_DIR= -DSOURCE_DIR= -DCXX= -DPYTHON=
include(${CMAKE_CURRENT_LIST_DIR}/../support/ScratchFolder.cmake)
vx_scratch_folder(WORK_DIR plugin-install)
set(prefix ${WORK_DIR}/prefix)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    vx_fail("${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file include/vexilo/plugin/VXPlugInKit.h include/vexilo/plugin/VXPlugIn.h
             share/vexilo/examples/plugin/CMakeLists.txt)
  if(NOT EXISTS ${prefix}/${file})
    vx_fail("the install lacks ${file}")
  endif()
endforeach()

run("configuring the sample plug-in" ${CMAKE_COMMAND} -S ${prefix}/share/vexilo/examples/plugin -B ${WORK_DIR}/plugin
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX})
run("building the sample plug-in" ${CMAKE_COMMAND} --build ${WORK_DIR}/plugin)

set(folder "${WORK_DIR}/library/Graphics/Vexilo Plug-Ins")
file(MAKE_DIRECTORY ${folder})
file(COPY ${WORK_DIR}/plugin/Stripes.plugin DESTINATION ${folder}
     DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(composition ${prefix}/share/vexilo/examples/plugin/stripes.vxc)
# --info gives the published input the minimum and default the plug-in declares.
run("describing the sample composition" ${CMAKE_COMMAND} -E env VEXILO_LIBRARY_DOMAINS=${WORK_DIR}/library
    ${prefix}/bin/vexilo-render --info ${composition})
string(FIND "${last_output}" "  count: index, default 4, minimum 1, maximum 64, named \"Stripes\"\n" at)
if(at LESS 0)
  vx_fail("vexilo-render --info printed \"${last_output}\"")
endif()
foreach(count 2 8)
  run("playing the sample composition" ${CMAKE_COMMAND} -E env VEXILO_LIBRARY_DOMAINS=${WORK_DIR}/library
      ${prefix}/bin/vexilo-render --json --set count=${count} --size 64x64 --output ${WORK_DIR}/stripes-${count}.png
      ${composition})
  math(EXPR width "64 / (2 * ${count})")
  if(NOT last_output MATCHES "\"stripeWidth\": ${width}[,}]")
    vx_fail("with ${count} stripes vexilo-render printed \"${last_output}\"")
  endif()
  # The sprite over the whole frame shows the orange stripes over the black background.
  run("checking the frame" ${PYTHON} ${SOURCE_DIR}/tests/plugins/check_stripes.py ${WORK_DIR}/stripes-${count}.png
      ${count} 255 128 0)
endforeach()
vx_scratch_folder_remove()
