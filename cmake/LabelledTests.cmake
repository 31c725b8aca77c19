# add_wine_test_suites(TARGET [WINE_RESOURCE_LOCK NAME] [NOT_UNDER_WINE Suite|Suite.Test ...])
# Registers one CTest test per GoogleTest suite of TARGET, a Windows test
# program run through CMAKE_CROSSCOMPILING_EMULATOR (every start under Wine
# costs a moment), labelled "windows" and sharing the Wine server of the
# fixture "wine" (tests/platform). The suites and single tests after
# NOT_UNDER_WINE are left out (README.md says why); a parameterised instance
# goes with its suite. Suites that share WINE_RESOURCE_LOCK never run at the
# same time (under Wine some share the user's real folders).
function(add_wine_test_suites target)
  cmake_parse_arguments(ARG "" "WINE_RESOURCE_LOCK" "NOT_UNDER_WINE" ${ARGN})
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
            "-DLOCK=${ARG_WINE_RESOURCE_LOCK}" -DTIMEOUT=${UPDATER_TIMEOUT_WINE_SUITE}
            -P ${PROJECT_SOURCE_DIR}/cmake/AddTestSuites.cmake
    VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${suites_file})
endfunction()

# discover_labelled_tests(TARGET [NO_PRETTY_VALUES] [DISCOVERY_TIMEOUT s] [WINE_RESOURCE_LOCK NAME]
#                         [NOT_UNDER_WINE Suite ...])
# Registers the GoogleTest tests of TARGET with CTest, labelled by a rule: a
# suite declared in a source file that uses a real server or program (the file,
# or a header of its own folder that it includes, includes one of
# UPDATER_INTEGRATION_HEADERS) is labelled "integration", every other test
# "unit"; a parameterised instance ("Prefix/Suite") goes with its suite. Call
# it once every source of TARGET is added. NO_PRETTY_VALUES is handed on to
# gtest_discover_tests (parameters whose printed values do not make test names).
# In the Windows build the suites run under Wine instead (add_wine_test_suites),
# all but those after NOT_UNDER_WINE.

# The test-support headers that start servers on loopback or child programs.
set(UPDATER_INTEGRATION_HEADERS
  FixtureServer.h NginxServer.h TinyproxyServer.h LoopbackProcess.h
  FakeProgram.h RunningProgram.h ChildProcess.h RecordingProgram.h)

# Sets OUT to the suites declared in FILE.
function(_updater_suites_of file out)
  file(READ "${file}" text)
  string(REGEX MATCHALL "(^|[^A-Za-z0-9_])(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([ \t\r\n]*[A-Za-z0-9_]+"
         declarations "${text}")
  set(suites "")
  foreach(declaration IN LISTS declarations)
    string(REGEX REPLACE ".*\\([ \t\r\n]*" "" suite "${declaration}")
    if(suite MATCHES "^[A-Za-z0-9_]+$")  # a ';' before the macro splits a match in two
      list(APPEND suites "${suite}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  set(${out} "${suites}" PARENT_SCOPE)
endfunction()

# Sets OUT to true when FILE, or a header beside it that it includes, includes
# one of UPDATER_INTEGRATION_HEADERS.
function(_updater_uses_real_parts file out)
  get_filename_component(folder "${file}" DIRECTORY)
  file(READ "${file}" text)
  set(files "${file}")
  string(REGEX MATCHALL "#include \"[^\"]+\"" includes "${text}")
  foreach(include IN LISTS includes)
    string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" name "${include}")
    if(EXISTS "${folder}/${name}")
      list(APPEND files "${folder}/${name}")
    endif()
  endforeach()
  foreach(candidate IN LISTS files)
    file(READ "${candidate}" content)
    foreach(header IN LISTS UPDATER_INTEGRATION_HEADERS)
      string(FIND "${content}" "#include \"${header}\"" position)
      if(NOT position EQUAL -1)
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Sets OUT to the integration suites of TARGET's sources.
function(_updater_integration_suites target out)
  get_target_property(sources ${target} SOURCES)
  get_target_property(sourceDir ${target} SOURCE_DIR)
  set(integration "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${sourceDir}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
    _updater_uses_real_parts("${path}" real)
    if(real)
      _updater_suites_of("${path}" suites)
      list(APPEND integration ${suites})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES integration)
  set(${out} "${integration}" PARENT_SCOPE)
endfunction()

function(discover_labelled_tests target)
  cmake_parse_arguments(ARG "NO_PRETTY_VALUES" "DISCOVERY_TIMEOUT;WINE_RESOURCE_LOCK" "NOT_UNDER_WINE" ${ARGN})
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    add_wine_test_suites(${target} WINE_RESOURCE_LOCK "${ARG_WINE_RESOURCE_LOCK}" NOT_UNDER_WINE ${ARG_NOT_UNDER_WINE})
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
  _updater_integration_suites(${target} integration)
  if(NOT integration)
    gtest_discover_tests(${target} ${options} PROPERTIES LABELS unit TIMEOUT ${UPDATER_TIMEOUT_UNIT}
                         DISCOVERY_TIMEOUT ${ARG_DISCOVERY_TIMEOUT})
    return()
  endif()
  set(patterns "")
  foreach(suite IN LISTS integration)
    list(APPEND patterns "${suite}.*" "*/${suite}.*")
  endforeach()
  list(JOIN patterns ":" filter)
  # The two filters are complements: every test gets exactly one label.
  gtest_discover_tests(${target} ${options} TEST_FILTER "${filter}"
                       PROPERTIES LABELS integration TIMEOUT ${UPDATER_TIMEOUT_INTEGRATION}
                                  DISCOVERY_TIMEOUT ${ARG_DISCOVERY_TIMEOUT})
  gtest_discover_tests(${target} ${options} TEST_FILTER "-${filter}"
                       PROPERTIES LABELS unit TIMEOUT ${UPDATER_TIMEOUT_UNIT} DISCOVERY_TIMEOUT ${ARG_DISCOVERY_TIMEOUT})
endfunction()
