# Writes the ctest entries of a GoogleTest program, run after each build of
# it (cmake -P): one entry per test suite, whose cases then share one process
# start, and one entry per case for the suites named in PER_CASE, whose cases
# each wait on a whole run of the tool or on a line and so go side by side.
#
#   -D TEST_EXECUTABLE=path   the test program
#   -D OUTPUT=file            the ctest script written
#   -D PER_CASE=regex;...     suites (without an instantiation prefix) split by case
#   -D WEIGHTY=regex;...      suites that keep a core busy throughout
#   -D WEIGHT=n               their PROCESSORS: the entries a core runs at once
#   -D ALONE=regex;...        suites that run with no other entry beside them
#   -D TIMEOUT=seconds        each entry's time limit
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status
                TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${status}): ${errors}")
endif()

# The listing comments on parameters ("# GetParam() = ..."): names only.
string(REGEX REPLACE "[ ]*#[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

function(matches_any name patterns out)
  set(${out} FALSE PARENT_SCOPE)
  foreach(pattern IN LISTS patterns)
    if(name MATCHES "${pattern}")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

set(script "")
macro(add_entry name filter)
  string(APPEND script
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${TIMEOUT}${weight})\n")
endmacro()

set(suite "")
set(cases "")
macro(flush_suite)
  if(NOT suite STREQUAL "")
    string(REGEX REPLACE "^.*/" "" bare "${suite}")
    matches_any("${bare}" "${WEIGHTY}" weighty)
    set(weight "")
    if(weighty)
      set(weight " PROCESSORS ${WEIGHT}")
    endif()
    matches_any("${bare}" "${ALONE}" alone)
    if(alone)
      string(APPEND weight " RUN_SERIAL TRUE")
    endif()
    matches_any("${bare}" "${PER_CASE}" per_case)
    if(per_case)
      foreach(case IN LISTS cases)
        add_entry("${suite}.${case}" "${suite}.${case}")
      endforeach()
    else()
      add_entry("${suite}" "${suite}.*")
    endif()
  endif()
  set(cases "")
endmacro()

foreach(line IN LISTS lines)
  if(line MATCHES "^  ([^ ]+)$")
    list(APPEND cases "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^([^ ]+)\\.$")
    set(next "${CMAKE_MATCH_1}")  # flush_suite matches expressions of its own
    flush_suite()
    set(suite "${next}")
  endif()
endforeach()
flush_suite()

file(WRITE "${OUTPUT}" "${script}")
