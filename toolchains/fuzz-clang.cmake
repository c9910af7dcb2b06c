# The fuzz preset's compiler: the newest clang on the machine whose runtime has libFuzzer, by any
# of Debian's names (clang++ and clang++-N), so that the preset works with whichever release's
# clang is installed. Fails with the remedy where there is none.
if(NOT DEFINED UDP_PAIRS_FUZZ_CLANG)
  file(GLOB candidates /usr/bin/clang++ /usr/bin/clang++-[0-9]* /usr/local/bin/clang++
       /usr/local/bin/clang++-[0-9]*)
  set(best_version 0)
  set(best "")
  # A candidate counts when it links a fuzz target with the sanitizers the preset uses: where
  # Debian puts the runtime differs between releases (clang 19's -print-runtime-dir names a folder
  # that its package does not make), and a link asks what a build will.
  set(probe "${CMAKE_BINARY_DIR}/CMakeFiles/fuzz-clang-probe")
  file(WRITE "${probe}.cpp"
       "extern \"C\" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long)\n"
       "{\n    return 0;\n}\n")
  foreach(candidate IN LISTS candidates)
    execute_process(COMMAND "${candidate}" --version OUTPUT_VARIABLE about ERROR_QUIET
                    RESULT_VARIABLE failed)
    if(failed OR NOT about MATCHES "clang version ([0-9]+)\\.([0-9]+)")
      continue()
    endif()
    math(EXPR version "${CMAKE_MATCH_1} * 1000 + ${CMAKE_MATCH_2}")
    if(NOT version GREATER best_version)
      continue()
    endif()
    execute_process(COMMAND "${candidate}" -fsanitize=fuzzer,address,undefined "${probe}.cpp" -o
                            "${probe}" RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
    if(NOT failed)
      set(best_version ${version})
      set(best "${candidate}")
    endif()
  endforeach()
  file(REMOVE "${probe}.cpp" "${probe}")
  if(NOT best)
    message(FATAL_ERROR "No clang with libFuzzer found for the fuzz preset: install Debian's "
                        "clang and libclang-rt-dev (apt-get install -y clang libclang-rt-dev)")
  endif()
  set(UDP_PAIRS_FUZZ_CLANG "${best}" CACHE FILEPATH "The fuzz preset's clang++")
endif()
# The compiler checks' own projects read this file again: they are given the choice, not a probe.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES UDP_PAIRS_FUZZ_CLANG)
set(CMAKE_CXX_COMPILER "${UDP_PAIRS_FUZZ_CLANG}")
