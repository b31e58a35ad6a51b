# Runs the digest check on the table as built (it must pass) and on a copy
# with one more byte (it must fail, and delete the copy).
#   cmake -DTABLE=... -DDIGESTS=... -DCHECK=check_table_digest.cmake -P digest_guard_test.cmake
get_filename_component(name "${TABLE}" NAME)
execute_process(COMMAND "${CMAKE_COMMAND}" "-DTABLE=${TABLE}" "-DDIGESTS=${DIGESTS}" -P "${CHECK}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the table as built does not match its pinned digest")
endif()
set(copy "${CMAKE_CURRENT_BINARY_DIR}/digest_guard/${name}")
file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/digest_guard")
file(COPY_FILE "${TABLE}" "${copy}")
file(APPEND "${copy}" "\n")
execute_process(COMMAND "${CMAKE_COMMAND}" "-DTABLE=${copy}" "-DDIGESTS=${DIGESTS}" -P "${CHECK}"
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE said)
if(status EQUAL 0 OR NOT said MATCHES "changed: its SHA-256 is")
  message(FATAL_ERROR "a changed table passed the digest check: ${said}")
endif()
if(EXISTS "${copy}")
  message(FATAL_ERROR "the digest check left the changed table behind")
endif()
message(STATUS "the digest check accepts the built table and refuses a changed one")
