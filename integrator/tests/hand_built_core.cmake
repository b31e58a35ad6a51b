# The core compiled by hand, the way someone would who takes its sources
# without the build: one compiler, -O3 -march=native and contraction allowed,
# none of the project's flags. Its sources carry the floating-point rules
# themselves (strict_floating_point.h, included first), so the objects must
# hold no fused multiply-add and reproduce the reference tables bit for bit.
#
# cmake -DCXX=... -DCORE_FLAGS=a|b|... -DSOURCE_DIR=<integrator> -DORACLE_DIR=<oracle/cpp>
#       -DWORK_DIR=... -DPYTHON=... -DOBJDUMP=... -DORACLE_CASES=... -DSPIN_CASES=...
#       -DGTEST_LIBRARIES=a|b -DGTEST_INCLUDES=a|b -P hand_built_core.cmake
# Lists are separated by "|": a ";" would split the test's command line.

foreach(name CXX CORE_FLAGS SOURCE_DIR ORACLE_DIR WORK_DIR PYTHON OBJDUMP ORACLE_CASES SPIN_CASES GTEST_LIBRARIES)
  if("${${name}}" STREQUAL "" OR "${${name}}" MATCHES "-NOTFOUND$")
    message(FATAL_ERROR "hand-built core: ${name} was not found or not given (${name}='${${name}}'); "
      "the test needs the compiler, objdump, Python and GoogleTest it names")
  endif()
endforeach()
foreach(table "${ORACLE_CASES}" "${SPIN_CASES}")
  if(NOT EXISTS "${table}")
    message(FATAL_ERROR "hand-built core: the reference table ${table} is missing; build the project first")
  endif()
endforeach()
string(REPLACE "|" ";" core_flags "${CORE_FLAGS}")
string(REPLACE "|" ";" gtest_libraries "${GTEST_LIBRARIES}")
string(REPLACE "|" ";" gtest_includes "${GTEST_INCLUDES}")
list(TRANSFORM gtest_includes PREPEND "-I")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "hand-built core: ${what} failed (${result}): ${command}")
  endif()
endfunction()

# Each source of the core, compiled alone as its list names it. The rules
# hold only from the header on, so it must be each source's first include.
file(STRINGS "${SOURCE_DIR}/core_sources.txt" sources REGEX "^[^#]")
string(REPLACE ";" " " shown "${core_flags}")
message(STATUS "compiling the core with: ${CXX} ${shown} -I ${SOURCE_DIR}/include -c")
set(core_objects)
foreach(source IN LISTS sources)
  file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include")
  list(GET includes 0 first)
  if(NOT first MATCHES "[\"/]strict_floating_point\\.h\"")
    message(FATAL_ERROR "hand-built core: ${source} must include strict_floating_point.h before any "
      "other header; its first include is: ${first}")
  endif()
  string(REPLACE "/" "_" object "${source}")
  set(object "${WORK_DIR}/${object}.o")
  run("compiling ${source}" "${CXX}" ${core_flags} -I "${SOURCE_DIR}/include" -c "${SOURCE_DIR}/${source}" -o "${object}")
  list(APPEND core_objects "${object}")
endforeach()

# Code that fuses under any contraction mode, laid out like a core source:
# the pragmas must hold for it even where the core itself would not fuse.
# (Not under Clang's -ffp-contract=fast, which disregards the pragmas: there
# the core relies on its lane types, whose products the optimiser cannot
# fuse, and the core's own objects are the test.)
set(probe_objects)
if(NOT PROBE STREQUAL "OFF")
  set(probe "${WORK_DIR}/strict_floating_point_probe.o")
  run("compiling the probe" "${CXX}" ${core_flags} -I "${SOURCE_DIR}" -c
    "${SOURCE_DIR}/tests/strict_floating_point_probe.cpp" -o "${probe}")
  list(APPEND probe_objects "${probe}")
endif()
run("the check for fused multiply-adds" "${PYTHON}" "${SOURCE_DIR}/tests/check_no_fma.py" "${OBJDUMP}"
  ${core_objects} ${probe_objects})

# The table tests and their readers are not the core: they keep the
# project's rules, at a level that compiles quickly.
set(harness_flags -std=c++17 -O1 -ffp-contract=off -fno-fast-math -I "${SOURCE_DIR}/include" -I "${ORACLE_DIR}"
  ${gtest_includes} "-DSARVIK_ORACLE_CASES_FILE=\"${ORACLE_CASES}\"" "-DSARVIK_SPIN_CASES_FILE=\"${SPIN_CASES}\"")
set(harness_objects)
foreach(source "${SOURCE_DIR}/tests/integrate_pulse_oracle_test.cpp" "${SOURCE_DIR}/tests/integrate_spins_oracle_test.cpp"
               "${ORACLE_DIR}/oracle_cases.cpp" "${ORACLE_DIR}/spin_cases.cpp")
  get_filename_component(name "${source}" NAME_WE)
  run("compiling ${name}" "${CXX}" ${harness_flags} -c "${source}" -o "${WORK_DIR}/harness_${name}.o")
  list(APPEND harness_objects "${WORK_DIR}/harness_${name}.o")
endforeach()

set(program "${WORK_DIR}/hand_built_core_tables")
run("linking" "${CXX}" ${core_objects} ${harness_objects} ${gtest_libraries} -pthread -o "${program}")
run("the reference tables" "${program}")
