# Read by cpack before it packs: the time of every file in the package, unless the builder gave
# one, is that of the changelog's last entry.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND dpkg-parsechangelog -l "${CPACK_UDP_PAIRS_CHANGELOG}" -STimestamp
    OUTPUT_VARIABLE timestamp
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed)
  if(failed OR NOT timestamp MATCHES "^[0-9]+$")
    message(FATAL_ERROR "no time from ${CPACK_UDP_PAIRS_CHANGELOG} (dpkg-parsechangelog, in dpkg-dev)")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${timestamp}")
endif()
