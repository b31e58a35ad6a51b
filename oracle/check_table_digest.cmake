# Fails when a table the reference model wrote is not the one whose digest
# is pinned in table_digests.txt, and deletes it so that no later build
# takes it for good. A change of published bits is a deliberate edit of the
# digest, reviewed with the change of model or kernel that makes it.
#   cmake -DTABLE=path -DDIGESTS=table_digests.txt -P check_table_digest.cmake
get_filename_component(name "${TABLE}" NAME)
file(STRINGS "${DIGESTS}" pinned REGEX "^${name} ")
if(NOT pinned)
  message(FATAL_ERROR "${DIGESTS} pins no digest for ${name}")
endif()
string(REGEX REPLACE "^${name} +" "" pinned "${pinned}")
file(SHA256 "${TABLE}" actual)
if(NOT actual STREQUAL pinned)
  file(REMOVE "${TABLE}")
  message(FATAL_ERROR "The reference model's ${name} changed: its SHA-256 is ${actual}, "
    "but ${DIGESTS} pins ${pinned}. If the new bits are intended, update the digest in the same change.")
endif()
