# For the test scripts run with cmake -P: a folder of the calling test's own, made anew in the
# system's temporary folder (TMPDIR, else /tmp), so that no two tests, and no two test runs over
# one build folder, share a path; and a failure that removes it first.
#   vx_scratch_folder(<variable> <name>)  sets <variable> (and VX_SCRATCH_FOLDER) to the new folder
#   vx_fail(<message>)                    removes the folder, then stops the script with the message
#   vx_scratch_folder_remove()            removes the folder once the test is done

function(vx_scratch_folder variable name)
  set(base /tmp)
  if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
    set(base "$ENV{TMPDIR}")
  endif()
  execute_process(COMMAND mktemp -d "${base}/vexilo-${name}.XXXXXX" RESULT_VARIABLE status
                  OUTPUT_VARIABLE folder ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT IS_DIRECTORY "${folder}")
    message(FATAL_ERROR "cannot make a temporary folder in ${base}: ${err}")
  endif()
  set(${variable} "${folder}" PARENT_SCOPE)
  set(VX_SCRATCH_FOLDER "${folder}" PARENT_SCOPE)
endfunction()

function(vx_scratch_folder_remove)
  if(VX_SCRATCH_FOLDER)
    file(REMOVE_RECURSE "${VX_SCRATCH_FOLDER}")
  endif()
endfunction()

function(vx_fail text)
  vx_scratch_folder_remove()
  message(FATAL_ERROR "${text}")
endfunction()
