# A loadable MEX module for one host: a gateway plus the core, built with
# hidden visibility so that mexFunction is its only export.
#   sarvik_make_mex_module(target suffix [MODULE name] [SOURCES gateway sources...])
# builds `sarvik` from mex_gateway.cpp unless MODULE and SOURCES say otherwise.
get_filename_component(SARVIK_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(SARVIK_SOURCE_ROOT "${SARVIK_SOURCE_ROOT}" CACHE INTERNAL "")

function(sarvik_make_mex_module target suffix)
  cmake_parse_arguments(PARSE_ARGV 2 mex "" "MODULE" "SOURCES")
  if(NOT mex_MODULE)
    set(mex_MODULE sarvik)
  endif()
  if(NOT mex_SOURCES)
    set(mex_SOURCES "${SARVIK_SOURCE_ROOT}/gateway/mex_gateway.cpp")
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${mex_MODULE}
    PREFIX ""
    SUFFIX "${suffix}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE "${SARVIK_SOURCE_ROOT}/gateway")
  target_sources(${target} PRIVATE ${mex_SOURCES})
  target_link_libraries(${target} PRIVATE sarvik::integrator)
  if(WIN32)
    target_sources(${target} PRIVATE "${SARVIK_SOURCE_ROOT}/gateway/sarvik.def")
  elseif(APPLE)
    target_link_options(${target} PRIVATE "LINKER:-exported_symbol,_mexFunction")
  else()
    target_link_options(${target} PRIVATE
      "LINKER:--version-script=${SARVIK_SOURCE_ROOT}/gateway/exports.map" "LINKER:--no-undefined")
  endif()
endfunction()
