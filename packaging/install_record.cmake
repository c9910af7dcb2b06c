# The record of one install, run by `cmake --install` before its first file (UDP_PAIRS_PHASE
# begin) and after its last (end). CMake's install_manifest.txt is one file per build folder, which
# the next install overwrites and another user's install cannot write; this record is one per
# installing user and DESTDIR plus prefix, in the build folder:
#
#   installed.<uid>.<hash>.txt    destdir DESTDIR / prefix PREFIX / folder PATH... / file PATH...
#
# Its folders are those the install made (none was there before it, the prefix and its missing
# parents included), its files those it wrote, each with DESTDIR. An install into a prefix already
# recorded adds to that record. uninstall.cmake takes the records back.
#
# Set by the install code: UDP_PAIRS_PHASE, UDP_PAIRS_BUILD_DIR, UDP_PAIRS_DESTINATIONS (the
# folders the install writes into, relative to the prefix).

function(udp_pairs_install_record phase)
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

  if(phase STREQUAL "begin")
    # CMake writes its manifest again at the end; one left by another user (root's install in this
    # user's tree) would fail this install there after every file was copied.
    file(REMOVE "${UDP_PAIRS_BUILD_DIR}/install_manifest.txt")
    set(UDP_PAIRS_MISSING_FOLDERS)
    foreach(destination IN LISTS UDP_PAIRS_DESTINATIONS)
      if(IS_ABSOLUTE "${destination}")
        set(folder "$ENV{DESTDIR}${destination}")
      else()
        set(folder "${root}/${destination}")
      endif()
      while(NOT IS_DIRECTORY "${folder}" AND NOT folder STREQUAL "/" AND NOT folder STREQUAL "")
        list(APPEND UDP_PAIRS_MISSING_FOLDERS "${folder}")
        get_filename_component(folder "${folder}" DIRECTORY)
      endwhile()
    endforeach()
    list(REMOVE_DUPLICATES UDP_PAIRS_MISSING_FOLDERS)
    set(UDP_PAIRS_MISSING_FOLDERS "${UDP_PAIRS_MISSING_FOLDERS}" PARENT_SCOPE)
    return()
  endif()

  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed)
  if(failed OR NOT uid MATCHES "^[0-9]+$")
    message(FATAL_ERROR "the install's record: cannot tell this user's id (id -u)")
  endif()
  string(SHA1 key "$ENV{DESTDIR}\n${CMAKE_INSTALL_PREFIX}")
  string(SUBSTRING "${key}" 0 16 key)
  set(record "${UDP_PAIRS_BUILD_DIR}/installed.${uid}.${key}.txt")

  set(folders)
  set(files)
  if(EXISTS "${record}")
    file(STRINGS "${record}" lines)
    foreach(line IN LISTS lines)
      if(line MATCHES "^folder (.+)$")
        list(APPEND folders "${CMAKE_MATCH_1}")
      elseif(line MATCHES "^file (.+)$")
        list(APPEND files "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endif()
  foreach(folder IN LISTS UDP_PAIRS_MISSING_FOLDERS)
    # Made by this install, as far as it got.
    if(IS_DIRECTORY "${folder}")
      list(APPEND folders "${folder}")
    endif()
  endforeach()
  foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    list(APPEND files "$ENV{DESTDIR}${file}")
  endforeach()
  list(REMOVE_DUPLICATES folders)
  list(REMOVE_DUPLICATES files)

  set(text "destdir $ENV{DESTDIR}\nprefix ${CMAKE_INSTALL_PREFIX}\n")
  foreach(folder IN LISTS folders)
    string(APPEND text "folder ${folder}\n")
  endforeach()
  foreach(file IN LISTS files)
    string(APPEND text "file ${file}\n")
  endforeach()
  file(WRITE "${record}" "${text}")
  message(STATUS "Recorded for the uninstall target: ${record}")
endfunction()

udp_pairs_install_record("${UDP_PAIRS_PHASE}")
