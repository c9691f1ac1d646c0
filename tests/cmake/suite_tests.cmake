# Writes the ctest entries of a GoogleTest program, run after each build of
# it (cmake -P): one entry per test suite, whose cases then share one process
# start; one entry per case for the suites named in PER_CASE, whose cases
# each wait seconds on whole runs of the tool or on a line and so go side by
# side; and one entry for all the suites of a group in GROUPS, suites of a
# case or two that gain nothing from a process each.
#
#   -D TEST_EXECUTABLE=path   the test program
#   -D OUTPUT=file            the ctest script written
#   -D PER_CASE=regex;...     suites (without an instantiation prefix) split by case
#   -D GROUPS=name=regex;...  the suites matching regex, as the one entry `name`
#   -D WEIGHTY=regex;...      suites that keep a core busy throughout
#   -D WEIGHT=n               their PROCESSORS: the entries a core runs at once
#   -D ALONE=regex;...        suites that run with no other entry beside them
#   -D TIMEOUT=seconds        each entry's time limit
#   -D LABELLED=label=regex;...  suites whose entries carry the ctest label
#   -D CPU_LOG=file           where each entry's program notes the processor
#                             time it used (tests/support/cpu_report.cc)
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
    "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${TIMEOUT}${weight}\n"
    "  ENVIRONMENT [==[REFIRM_TEST_CPU_LOG=${CPU_LOG};REFIRM_TEST_ENTRY=${name}]==])\n")
endmacro()

# The properties of a suite's entries: " PROCESSORS n", " RUN_SERIAL TRUE",
# " LABELS x".
function(entry_properties bare out)
  set(properties "")
  matches_any("${bare}" "${WEIGHTY}" weighty)
  if(weighty)
    string(APPEND properties " PROCESSORS ${WEIGHT}")
  endif()
  matches_any("${bare}" "${ALONE}" alone)
  if(alone)
    string(APPEND properties " RUN_SERIAL TRUE")
  endif()
  foreach(labelled IN LISTS LABELLED)
    string(REGEX MATCH "^([^=]+)=(.*)$" ignored "${labelled}")
    set(label "${CMAKE_MATCH_1}")  # the match below sets CMAKE_MATCH_1 anew
    if(bare MATCHES "${CMAKE_MATCH_2}")
      string(APPEND properties " LABELS ${label}")
    endif()
  endforeach()
  set(${out} "${properties}" PARENT_SCOPE)
endfunction()

# The group a suite belongs to, or "".
function(group_of bare out)
  set(${out} "" PARENT_SCOPE)
  foreach(group IN LISTS GROUPS)
    string(REGEX MATCH "^([^=]+)=(.*)$" ignored "${group}")
    set(name "${CMAKE_MATCH_1}")
    if(bare MATCHES "${CMAKE_MATCH_2}")
      set(${out} "${name}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

set(suite "")
set(cases "")
macro(flush_suite)
  if(NOT suite STREQUAL "")
    string(REGEX REPLACE "^.*/" "" bare "${suite}")
    entry_properties("${bare}" weight)
    matches_any("${bare}" "${PER_CASE}" per_case)
    group_of("${bare}" group)
    if(NOT group STREQUAL "")
      # Written once every suite is read, with the first member's properties.
      if(NOT DEFINED group_${group})
        set(group_${group} "${suite}.*")
        set(group_${group}_weight "${weight}")
        list(APPEND groups "${group}")
      else()
        string(APPEND group_${group} ":${suite}.*")
      endif()
    elseif(per_case)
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
foreach(group IN LISTS groups)
  set(weight "${group_${group}_weight}")
  add_entry("${group}" "${group_${group}}")
endforeach()

file(WRITE "${OUTPUT}" "${script}")
