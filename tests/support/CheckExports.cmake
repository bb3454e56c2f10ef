# Fails unless the shared library LIBRARY exports every symbol of SYMBOLS (mangled names, separated
# by ";") in its dynamic symbol table: a declaration in a public header that the library hides
# links in the tests (which use the static archive) but not in a host.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Cannot list the symbols of ${LIBRARY}")
endif()
set(missing "")
foreach(symbol IN LISTS SYMBOLS)
  string(REGEX MATCH " [TWVDBR] ${symbol}\n" found "${table}")
  if(NOT found)
    list(APPEND missing ${symbol})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "Not exported by ${LIBRARY}: ${missing}")
endif()
