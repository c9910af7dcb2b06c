# Run by cpack on each finished .deb. cpack gives the three members of the package's ar archive
# the modes their files had on disk, which follow the builder's umask; each member's header gets
# the mode 100644 here, as dpkg-deb writes it, so that the same sources give the same package.
foreach(package ${CPACK_PACKAGE_FILES})
  file(SIZE "${package}" end)
  set(at 8) # past "!<arch>\n"
  while(at LESS end)
    # A member's header is 60 bytes: name 16, time 12, owner 6, group 6, mode 8, size 10, "`\n".
    math(EXPR size_at "${at} + 48")
    file(READ "${package}" size OFFSET ${size_at} LIMIT 10)
    string(STRIP "${size}" size)
    if(NOT size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no ar member header at byte ${at}")
    endif()
    math(EXPR mode_at "${at} + 40")
    execute_process(
      COMMAND sh -c "printf '100644  ' | dd of=\"$1\" bs=1 seek=$2 conv=notrunc status=none" sh
              "${package}" ${mode_at}
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${package}: cannot set the mode of the member at byte ${at}")
    endif()
    # Members start at even offsets.
    math(EXPR at "${at} + 60 + ${size} + ${size} % 2")
  endwhile()
endforeach()
