# discover_labelled_tests(TARGET [NO_PRETTY_VALUES] [DISCOVERY_TIMEOUT s] [INTEGRATION Suite ...])
# Registers the GoogleTest tests of TARGET with CTest. The suites listed after
# INTEGRATION (servers on loopback, child processes, real windows) are
# labelled "integration", every other test "unit"; a parameterised instance
# ("Prefix/Suite") goes with its suite. NO_PRETTY_VALUES is handed on to
# gtest_discover_tests (parameters whose printed values do not make test names).
function(discover_labelled_tests target)
  cmake_parse_arguments(ARG "NO_PRETTY_VALUES" "DISCOVERY_TIMEOUT" "INTEGRATION" ${ARGN})
  if(NOT ARG_DISCOVERY_TIMEOUT)
    set(ARG_DISCOVERY_TIMEOUT 60)
  endif()
  set(options "")
  if(ARG_NO_PRETTY_VALUES)
    list(APPEND options NO_PRETTY_VALUES)
  endif()
  if(NOT ARG_INTEGRATION)
    gtest_discover_tests(${target} ${options} PROPERTIES LABELS unit DISCOVERY_TIMEOUT ${ARG_DISCOVERY_TIMEOUT})
    return()
  endif()
  set(patterns "")
  foreach(suite IN LISTS ARG_INTEGRATION)
    list(APPEND patterns "${suite}.*" "*/${suite}.*")
  endforeach()
  list(JOIN patterns ":" filter)
  # The two filters are complements: every test gets exactly one label.
  gtest_discover_tests(${target} ${options} TEST_FILTER "${filter}"
                       PROPERTIES LABELS integration DISCOVERY_TIMEOUT ${ARG_DISCOVERY_TIMEOUT})
  gtest_discover_tests(${target} ${options} TEST_FILTER "-${filter}"
                       PROPERTIES LABELS unit DISCOVERY_TIMEOUT ${ARG_DISCOVERY_TIMEOUT})
endfunction()
