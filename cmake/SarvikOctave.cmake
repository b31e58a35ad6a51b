# GNU Octave as a MEX host: where its MEX interface is, how a target links
# against it, and how a test runs a function in a real octave-cli.
# Sets SARVIK_OCTAVE_FOUND; everything else only when it is true.
find_program(SARVIK_MKOCTFILE mkoctfile)
find_program(SARVIK_OCTAVE_CLI octave-cli)
if(NOT SARVIK_MKOCTFILE OR NOT SARVIK_OCTAVE_CLI)
  set(SARVIK_OCTAVE_FOUND FALSE)
  message(STATUS "mkoctfile or octave-cli not found: the Octave modules and their tests are not built")
  return()
endif()
set(SARVIK_OCTAVE_FOUND TRUE)

function(sarvik_mkoctfile_value name out)
  execute_process(COMMAND "${SARVIK_MKOCTFILE}" -p ${name}
    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
sarvik_mkoctfile_value(OCTINCLUDEDIR SARVIK_OCTAVE_INCLUDE_DIR)
sarvik_mkoctfile_value(OCTLIBDIR SARVIK_OCTAVE_LIB_DIR)
# Where the Octave modules are built, with their help files.
set(SARVIK_OCTAVE_MODULE_DIR "${CMAKE_BINARY_DIR}/octave")

# Compiles and links a target against Octave's MEX interface.
function(sarvik_use_octave_mex target)
  target_include_directories(${target} SYSTEM PRIVATE "${SARVIK_OCTAVE_INCLUDE_DIR}")
  target_link_libraries(${target} PRIVATE
    "${SARVIK_OCTAVE_LIB_DIR}/liboctinterp.so" "${SARVIK_OCTAVE_LIB_DIR}/liboctave.so")
endfunction()

# Runs one Octave test function, CALL as run_octave_test takes it, in a fresh
# octave-cli with the modules, the shared test helpers and the folders in
# ARGN on the path, and with LIMIT_KB under that limit on its address space
# (ulimit -v). The exit status decides (Octave 7 may print a harmless line on
# stderr when exiting after a caught MEX error).
function(sarvik_add_octave_test name call)
  cmake_parse_arguments(PARSE_ARGV 2 test "" "LIMIT_KB" "")
  set(paths "addpath('${SARVIK_OCTAVE_MODULE_DIR}'); addpath('${SARVIK_GATEWAY_DIR}/octave/tests');")
  foreach(dir IN LISTS test_UNPARSED_ARGUMENTS)
    string(APPEND paths " addpath('${dir}');")
  endforeach()
  set(limit)
  if(test_LIMIT_KB)
    # The shell's ulimit -v caps octave-cli's address space.
    set(limit sh -c "ulimit -v ${test_LIMIT_KB} && exec \"$0\" \"$@\"")
  endif()
  add_test(NAME ${name}
    COMMAND ${limit} "${SARVIK_OCTAVE_CLI}" --no-gui --norc --quiet --no-window-system --eval
      "${paths} run_octave_test(${call})")
endfunction()
