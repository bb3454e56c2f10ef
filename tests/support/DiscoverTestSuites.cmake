# Run after a test executable is linked: lists its tests and writes one ctest entry per suite into
# CTEST_FILE. A suite runs in one process (--gtest_filter=Suite.*); a suite named in SHARDS as
# Suite=N runs as N entries Suite/1ofN ... Suite/NofN, each given every Nth case by name (not
# through GoogleTest's sharding variables, which the children some tests start would inherit).
# The test main exits with SKIP_CODE when every case it ran was skipped, which ctest reports as
# Skipped.
#
# A suite whose name starts with one of FONT_SUITES runs once more as Suite@wide-fonts, in
# FONT_ENVIRONMENT (every font of the machine in view), with the label fonts-wide besides its own;
# one whose name starts with one of PRIVILEGE_SUITES carries the label privileges as well.
#
# Arguments (-D): TEST_EXECUTABLE, TEST_WORKING_DIR, CTEST_FILE, LABEL, SUITE_LABELS (Prefix=label:
# suites whose name starts with Prefix carry that label instead), SHARDS, TIMEOUT, SKIP_CODE,
# ENVIRONMENT (NAME=value entries), FONT_SUITES (prefixes), FONT_ENVIRONMENT, PRIVILEGE_SUITES
# (prefixes), BY_CASE (an entry Suite.Case per case instead of one per suite), DISCOVERY_TIMEOUT.
cmake_minimum_required(VERSION 3.20)

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT ${DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${status}):\n${listing}\n${errors}")
endif()

# Suites in the order the executable lists them, with their cases. A suite line has no indent and
# ends in "." (typed and parameterised suites add a "# ..." note); cases are indented.
set(suites "")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(cases_${suite} "")
  elseif(line MATCHES "^  ([^ ]+)" AND DEFINED suite)
    list(APPEND cases_${suite} "${CMAKE_MATCH_1}")
  endif()
endforeach()

function(quoted out text)
  set(${out} "[==[${text}]==]" PARENT_SCOPE)
endfunction()

set(script "")
quoted(exe "${TEST_EXECUTABLE}")
quoted(dir "${TEST_WORKING_DIR}")
foreach(suite IN LISTS suites)
  set(label "${LABEL}")
  foreach(rule IN LISTS SUITE_LABELS)
    string(REPLACE "=" ";" rule "${rule}")
    list(GET rule 0 prefix)
    list(GET rule 1 other)
    string(FIND "${suite}" "${prefix}" at)
    if(at EQUAL 0)
      set(label "${other}")
    endif()
  endforeach()
  foreach(prefix IN LISTS PRIVILEGE_SUITES)
    string(FIND "${suite}" "${prefix}" at)
    if(at EQUAL 0)
      list(APPEND label privileges)
      break()
    endif()
  endforeach()
  set(shards 1)
  foreach(entry IN LISTS SHARDS)
    if(entry MATCHES "^(.*)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL suite)
      set(shards ${CMAKE_MATCH_2})
    endif()
  endforeach()
  # A shard without a case would pass without running anything.
  list(LENGTH cases_${suite} count)
  if(shards GREATER count)
    set(shards ${count})
  endif()
  if(shards LESS 1)
    set(shards 1)
  endif()
  quoted(filter "--gtest_filter=${suite}.*")
  quoted(labels "${label}")
  set(properties "WORKING_DIRECTORY ${dir} LABELS ${labels} TIMEOUT ${TIMEOUT} SKIP_RETURN_CODE ${SKIP_CODE}")
  # Until ctest has timed the entries, the ones with more cases start first (the tool's cases and
  # the install entries, longer still, cost more: cmake/Vexilo.cmake, tests/CMakeLists.txt).
  math(EXPR cost "(${count} + ${shards} - 1) / ${shards}")
  string(APPEND properties " COST ${cost}")
  if(ENVIRONMENT)
    quoted(environment "${ENVIRONMENT}")
    string(APPEND properties " ENVIRONMENT ${environment}")
  endif()
  if(BY_CASE)
    # An entry per case, started before the suites (each runs a program many times).
    string(REPLACE " COST ${cost}" " COST 500" properties "${properties}")
    foreach(case IN LISTS cases_${suite})
      if(NOT case MATCHES "^DISABLED_")
        quoted(name "${suite}.${case}")
        quoted(case_filter "--gtest_filter=${suite}.${case}")
        string(APPEND script "add_test(${name} ${exe} ${case_filter})\n")
        string(APPEND script "set_tests_properties(${name} PROPERTIES ${properties})\n")
      endif()
    endforeach()
  elseif(shards LESS_EQUAL 1)
    quoted(name "${suite}")
    string(APPEND script "add_test(${name} ${exe} ${filter})\n")
    string(APPEND script "set_tests_properties(${name} PROPERTIES ${properties})\n")
    foreach(prefix IN LISTS FONT_SUITES)
      string(FIND "${suite}" "${prefix}" at)
      if(at EQUAL 0)
        quoted(name "${suite}@wide-fonts")
        quoted(labels "${label};fonts-wide")
        quoted(environment "${FONT_ENVIRONMENT}")
        string(APPEND script "add_test(${name} ${exe} ${filter})\n")
        string(APPEND script "set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${dir} LABELS ${labels} "
                             "TIMEOUT ${TIMEOUT} SKIP_RETURN_CODE ${SKIP_CODE} COST ${cost} ENVIRONMENT ${environment})\n")
        break()
      endif()
    endforeach()
  else()
    foreach(index RANGE 1 ${shards})
      set(names "")
      set(at 0)
      foreach(case IN LISTS cases_${suite})
        math(EXPR slot "${at} % ${shards} + 1")
        if(slot EQUAL index)
          list(APPEND names "${suite}.${case}")
        endif()
        math(EXPR at "${at} + 1")
      endforeach()
      list(JOIN names ":" names)
      quoted(name "${suite}/${index}of${shards}")
      quoted(shard_filter "--gtest_filter=${names}")
      string(APPEND script "add_test(${name} ${exe} ${shard_filter})\n")
      string(APPEND script "set_tests_properties(${name} PROPERTIES ${properties})\n")
    endforeach()
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
