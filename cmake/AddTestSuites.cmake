# Writes a CTest file with one test per GoogleTest suite of an executable, for
# test programs whose every start is costly (under Wine). Run with cmake -P:
#   EXECUTABLE  the test program        EMULATOR  its launcher (a list)
#   OUTPUT      the file to write       LABEL, FIXTURE  test properties
#   EXCLUDE     a regular expression; suites that match it are left out
#   EXCLUDE_TESTS  "Suite.Test" names separated by ':', left out of their suite's run
#   LOCK        a CTest resource lock shared by every suite, or empty
#   TIMEOUT     seconds one suite may take
execute_process(COMMAND ${EMULATOR} ${EXECUTABLE} --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 300)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${EXECUTABLE} failed: ${result}\n${listing}${errors}")
endif()

set(command "")
foreach(part IN LISTS EMULATOR ITEMS "${EXECUTABLE}")
  string(APPEND command " [==[${part}]==]")
endforeach()

string(REPLACE ":" ";" excluded "${EXCLUDE_TESTS}")
set(content "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suite lines start in the first column: "Suite." or "Prefix/Suite.  # TypeParam = ...".
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    if(EXCLUDE AND suite MATCHES "${EXCLUDE}")
      continue()
    endif()
    set(filter "${suite}.*")
    set(negative "")
    foreach(test IN LISTS excluded)
      if(test MATCHES "^([^.]*)\\." AND CMAKE_MATCH_1 STREQUAL suite)
        list(APPEND negative "${test}")
      endif()
    endforeach()
    if(negative)
      list(JOIN negative ":" negative)
      string(APPEND filter ":-${negative}")
    endif()
    string(APPEND content
           "add_test([==[${suite}]==]${command} [==[--gtest_filter=${filter}]==])\n"
           "set_tests_properties([==[${suite}]==] PROPERTIES LABELS ${LABEL} FIXTURES_REQUIRED ${FIXTURE})\n")
    if(NOT TIMEOUT STREQUAL "")
      string(APPEND content "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${TIMEOUT})\n")
    endif()
    if(NOT LOCK STREQUAL "")
      string(APPEND content "set_tests_properties([==[${suite}]==] PROPERTIES RESOURCE_LOCK ${LOCK})\n")
    endif()
  endif()
endforeach()
if(content STREQUAL "")
  message(FATAL_ERROR "${EXECUTABLE} lists no tests:\n${listing}")
endif()
file(WRITE "${OUTPUT}" "${content}")
