# The loadable module `sarvik` for one host: the gateway plus the core, built
# with hidden visibility so that mexFunction is its only export.
get_filename_component(SARVIK_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(SARVIK_SOURCE_ROOT "${SARVIK_SOURCE_ROOT}" CACHE INTERNAL "")

function(sarvik_make_mex_module target suffix)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME sarvik
    PREFIX ""
    SUFFIX "${suffix}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE "${SARVIK_SOURCE_ROOT}/gateway")
  target_sources(${target} PRIVATE "${SARVIK_SOURCE_ROOT}/gateway/mex_gateway.cpp")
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
