# add_wine_test_suites(TARGET [NOT_UNDER_WINE Suite|Suite.Test ...])
# Registers one CTest test per GoogleTest suite of TARGET, a Windows test
# program run through CMAKE_CROSSCOMPILING_EMULATOR (every start under Wine
# costs a moment), labelled "windows" and sharing the Wine server of the
# fixture "wine" (tests/platform). The suites and single tests after
# NOT_UNDER_WINE are left out (README.md says why); a parameterised instance
# goes with its suite.
function(add_wine_test_suites target)
  cmake_parse_arguments(ARG "" "" "NOT_UNDER_WINE" ${ARGN})
  set(suites "")
  set(tests "")
  foreach(name IN LISTS ARG_NOT_UNDER_WINE)
    if(name MATCHES "\\.")
      list(APPEND tests "${name}")
    else()
      list(APPEND suites "${name}")
    endif()
  endforeach()
  set(exclude "")
  if(suites)
    list(JOIN suites "|" names)
    set(exclude "^([^/]*/)?(${names})$")
  endif()
  list(JOIN tests ":" excluded_tests)
  set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
            -DEXECUTABLE=$<TARGET_FILE:${target}> -DOUTPUT=${suites_file}
            -DLABEL=windows -DFIXTURE=wine "-DEXCLUDE=${exclude}" "-DEXCLUDE_TESTS=${excluded_tests}"
            -P ${PROJECT_SOURCE_DIR}/cmake/AddTestSuites.cmake
    VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${suites_file})
endfunction()

# discover_labelled_tests(TARGET [NO_PRETTY_VALUES] [DISCOVERY_TIMEOUT s] [INTEGRATION Suite ...]
#                         [NOT_UNDER_WINE Suite ...])
# Registers the GoogleTest tests of TARGET with CTest. The suites listed after
# INTEGRATION (servers on loopback, child processes, real windows) are
# labelled "integration", every other test "unit"; a parameterised instance
# ("Prefix/Suite") goes with its suite. NO_PRETTY_VALUES is handed on to
# gtest_discover_tests (parameters whose printed values do not make test names).
# In the Windows build the suites run under Wine instead (add_wine_test_suites),
# all but those after NOT_UNDER_WINE.
function(discover_labelled_tests target)
  cmake_parse_arguments(ARG "NO_PRETTY_VALUES" "DISCOVERY_TIMEOUT" "INTEGRATION;NOT_UNDER_WINE" ${ARGN})
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    add_wine_test_suites(${target} NOT_UNDER_WINE ${ARG_NOT_UNDER_WINE})
    return()
  elseif(CMAKE_CROSSCOMPILING)
    message(WARNING "No Wine found: ${target} is built but not run")
    return()
  endif()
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
