# A loadable MEX module for one host: a gateway plus the core, built with
# hidden visibility so that mexFunction is its only export.
#   sarvik_make_mex_module(target suffix [MODULE name])
# builds the module `name` (default: sarvik) from its gateway sources, as
# matlab/gateway/gateway_sources.txt lists them, and the core.
get_filename_component(SARVIK_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(SARVIK_SOURCE_ROOT "${SARVIK_SOURCE_ROOT}" CACHE INTERNAL "")
set(SARVIK_GATEWAY_DIR "${SARVIK_SOURCE_ROOT}/matlab/gateway" CACHE INTERNAL "")
# The .m functions and help texts shipped beside the modules.
set(SARVIK_MATLAB_TOOLBOX_DIR "${SARVIK_SOURCE_ROOT}/matlab/toolbox" CACHE INTERNAL "")
# The MATLAB C API declarations the shipped modules compile against where no
# host supplies its own (the Windows cross-build, the stand-in host).
set(SARVIK_MEX_API_DIR "${SARVIK_SOURCE_ROOT}/matlab/mex_api" CACHE INTERNAL "")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${SARVIK_GATEWAY_DIR}/gateway_sources.txt")

# The gateway sources of `module`, with full paths: ENTRY gets the source
# holding its mexFunction, SUPPORT the others, ALL both.
function(sarvik_gateway_sources module)
  cmake_parse_arguments(PARSE_ARGV 1 out "" "ENTRY;SUPPORT;ALL" "")
  file(STRINGS "${SARVIK_GATEWAY_DIR}/gateway_sources.txt" lines REGEX "^${module}[ \t]")
  list(LENGTH lines found)
  if(NOT found EQUAL 1)
    message(FATAL_ERROR "matlab/gateway/gateway_sources.txt must list module ${module} once")
  endif()
  string(REGEX REPLACE "[ \t]+" ";" words "${lines}")
  list(POP_FRONT words)
  list(TRANSFORM words PREPEND "${SARVIK_GATEWAY_DIR}/")
  set(support "${words}")
  list(POP_FRONT support entry)
  if(out_ENTRY)
    set(${out_ENTRY} "${entry}" PARENT_SCOPE)
  endif()
  if(out_SUPPORT)
    set(${out_SUPPORT} "${support}" PARENT_SCOPE)
  endif()
  if(out_ALL)
    set(${out_ALL} "${words}" PARENT_SCOPE)
  endif()
endfunction()

# For a program that holds both modules (a test, the fuzzer, a driver), each
# with its own mexFunction: an object library `target` of the source holding
# `module`'s mexFunction, compiled with that entry named `name`
# (matlab/tests/mexhost/renamed_entries.h declares the names). It compiles against
# the MEX API declarations and the core's headers; the program links the
# core and a host itself.
function(sarvik_renamed_entry target module name)
  sarvik_gateway_sources(${module} ENTRY entry)
  add_library(${target} OBJECT "${entry}")
  target_compile_definitions(${target} PRIVATE mexFunction=${name} MX_COMPAT_32)
  target_include_directories(${target} PRIVATE
    "${SARVIK_GATEWAY_DIR}" "${SARVIK_MEX_API_DIR}" "${SARVIK_SOURCE_ROOT}/integrator/include")
  target_compile_features(${target} PRIVATE cxx_std_17)
endfunction()

function(sarvik_make_mex_module target suffix)
  cmake_parse_arguments(PARSE_ARGV 2 mex "" "MODULE" "")
  if(NOT mex_MODULE)
    set(mex_MODULE sarvik)
  endif()
  sarvik_gateway_sources(${mex_MODULE} ALL sources)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${mex_MODULE}
    PREFIX ""
    SUFFIX "${suffix}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE "${SARVIK_GATEWAY_DIR}")
  target_sources(${target} PRIVATE ${sources})
  target_link_libraries(${target} PRIVATE sarvik::integrator)
  if(WIN32)
    target_sources(${target} PRIVATE "${SARVIK_GATEWAY_DIR}/sarvik.def")
  elseif(APPLE)
    target_link_options(${target} PRIVATE "LINKER:-exported_symbol,_mexFunction")
  else()
    target_link_options(${target} PRIVATE
      "LINKER:--version-script=${SARVIK_GATEWAY_DIR}/exports.map" "LINKER:--no-undefined")
  endif()
endfunction()
