# The libFuzzer build (QM48_LIBFUZZER, clang with the address and undefined-behaviour sanitizers).

# What the instrumentation leaves out (fuzz/coverage-ignore.txt). The compilers read that file
# behind the build's back: it is copied under a name holding its checksum, so an edit changes
# the command line and rebuilds (and misses the compiler cache) instead of going unseen.
set(_ignore_source ${PROJECT_SOURCE_DIR}/fuzz/coverage-ignore.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_ignore_source})
file(MD5 ${_ignore_source} _ignore_md5)
set(_ignore_copy ${CMAKE_BINARY_DIR}/coverage-ignore-${_ignore_md5}.txt)
configure_file(${_ignore_source} ${_ignore_copy} COPYONLY)
set(QM48_FUZZ_IGNORE -fsanitize-coverage-ignorelist=${_ignore_copy})

# qm48_fuzz_instrument(TARGETS...): coverage counters and comparison tracing in the code under
# test, not only in the harness, so the fuzzer is steered by the branches of the libraries. The
# counters' callbacks come from the sanitizer runtime in every program that links these libraries,
# and from libFuzzer in the fuzz targets.
function(qm48_fuzz_instrument)
  foreach(lib ${ARGN})
    if(TARGET ${lib})
      get_target_property(_type ${lib} TYPE)
      if(NOT _type STREQUAL "INTERFACE_LIBRARY")
        target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link ${QM48_FUZZ_IGNORE})
      endif()
    endif()
  endforeach()
endfunction()

# qm48_fuzz_allow_runtime_symbols(TARGETS...): clang links its sanitizer runtime into executables
# only, so a shared object built with the sanitizers leaves the runtime's symbols to the program
# that loads it. --no-undefined would refuse those; -z undefs, placed after it, lifts the check.
function(qm48_fuzz_allow_runtime_symbols)
  foreach(lib ${ARGN})
    if(TARGET ${lib})
      target_link_options(${lib} PRIVATE -Wl,-z,undefs)
    endif()
  endforeach()
endfunction()
