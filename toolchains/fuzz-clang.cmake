# The fuzz preset's compiler: the newest clang on the machine whose runtime has libFuzzer, by any
# of Debian's names (clang++ and clang++-N), so that the preset works with whichever release's
# clang is installed. Fails with the remedy where there is none.
if(NOT DEFINED UDP_PAIRS_FUZZ_CLANG)
  file(GLOB candidates /usr/bin/clang++ /usr/bin/clang++-[0-9]* /usr/local/bin/clang++
       /usr/local/bin/clang++-[0-9]*)
  set(best_version 0)
  set(best "")
  foreach(candidate IN LISTS candidates)
    execute_process(COMMAND "${candidate}" --version OUTPUT_VARIABLE about ERROR_QUIET
                    RESULT_VARIABLE failed)
    execute_process(COMMAND "${candidate}" -print-runtime-dir OUTPUT_VARIABLE runtime
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    file(GLOB fuzzer "${runtime}/libclang_rt.fuzzer*.a")
    if(NOT failed AND fuzzer AND about MATCHES "clang version ([0-9]+)\\.([0-9]+)")
      math(EXPR version "${CMAKE_MATCH_1} * 1000 + ${CMAKE_MATCH_2}")
      if(version GREATER best_version)
        set(best_version ${version})
        set(best "${candidate}")
      endif()
    endif()
  endforeach()
  if(NOT best)
    message(FATAL_ERROR "No clang with libFuzzer found for the fuzz preset: install Debian's "
                        "clang and libclang-rt-dev (apt-get install -y clang libclang-rt-dev)")
  endif()
  set(UDP_PAIRS_FUZZ_CLANG "${best}")
endif()
set(CMAKE_CXX_COMPILER "${UDP_PAIRS_FUZZ_CLANG}")
