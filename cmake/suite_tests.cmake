# cmake -DPROGRAM=<test program> -DOUTPUT=<file> -DLABELS=<labels> -P suite_tests.cmake
#
# Writes OUTPUT, a CTest file with one test per test suite of the GoogleTest program
# (`<program> --gtest_filter=<Suite>.*`), each costing its number of tests so that CTest
# starts the largest suites first. For the sanitizer build, where a test process's start
# (the sanitizers' shadow memory, a program of millions of instrumented instructions)
# costs more than most tests; the main build keeps a process per test.
execute_process(
  COMMAND ${PROGRAM} --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result
  TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}): ${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.( .*)?$")
    set(suite ${CMAKE_MATCH_1})
    list(APPEND suites ${suite})
    set(count_${suite} 0)
  elseif(line MATCHES "^  [A-Za-z0-9_/]+" AND suite)
    math(EXPR count_${suite} "${count_${suite}} + 1")
  endif()
endforeach()

set(content "")
foreach(suite IN LISTS suites)
  string(APPEND content
    "add_test([=[${suite}]=] [==[${PROGRAM}]==] [=[--gtest_filter=${suite}.*]=])\n"
    "set_tests_properties([=[${suite}]=] PROPERTIES LABELS [=[${LABELS}]=] COST ${count_${suite}})\n")
endforeach()
file(WRITE ${OUTPUT} "${content}")
