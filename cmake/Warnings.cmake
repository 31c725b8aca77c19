# Warnings are a property of our own targets: each links updater_warnings, so
# that third-party code built here (the framework's modules, GoogleTest) keeps
# its own flags and never fails the build on its warnings.
option(UPDATER_WARNINGS_AS_ERRORS "Make every warning in the project's own code an error" OFF)

add_library(updater_warnings INTERFACE)
target_compile_options(updater_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra $<$<BOOL:${UPDATER_WARNINGS_AS_ERRORS}>:-Werror>>)

# Fails the configuration when a compiled target below DIRECTORY (one of ours:
# inside the source tree) does not link updater_warnings, unless it holds
# third-party code (target property UPDATER_THIRD_PARTY).
function(updater_check_warnings directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      get_target_property(libraries ${target} LINK_LIBRARIES)
      get_target_property(thirdParty ${target} UPDATER_THIRD_PARTY)
      if(NOT updater_warnings IN_LIST libraries AND NOT thirdParty)
        message(FATAL_ERROR "${target} does not link updater_warnings")
      endif()
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${subdirectory}" NORMALIZE ours)
    if(ours)
      updater_check_warnings(${subdirectory})
    endif()
  endforeach()
endfunction()
