# Fuzz targets. With clang (or with BRELVA_FUZZ=ON and clang) a target is a libFuzzer program with
# the address and undefined-behaviour sanitizers; with any other compiler the same entry point is
# linked to a small main of our own that runs it once over every file of the corpus. Either way the
# checked-in corpus is replayed as a test, so CI exercises the entry point with g++.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(kyr_fuzz_default ON)
else()
  set(kyr_fuzz_default OFF)
endif()
option(BRELVA_FUZZ "Build fuzz targets as libFuzzer programs (needs clang)" ${kyr_fuzz_default})
if(BRELVA_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(WARNING "BRELVA_FUZZ needs clang; fuzz targets only replay their corpus")
endif()

# kyr_add_fuzz(<name> <source> LIBRARY <library> CORPUS <directory>...)
function(kyr_add_fuzz name source)
  cmake_parse_arguments(ARG "" "LIBRARY" "CORPUS" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  if(BRELVA_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # The library's sources are compiled into the program again, so that they carry coverage.
    get_target_property(library_sources ${ARG_LIBRARY} SOURCES)
    get_target_property(library_includes ${ARG_LIBRARY} INCLUDE_DIRECTORIES)
    get_target_property(library_deps ${ARG_LIBRARY} LINK_LIBRARIES)
    add_executable(${name} ${source} ${library_sources})
    target_include_directories(${name} PRIVATE ${library_includes})
    if(library_deps)
      target_link_libraries(${name} PRIVATE ${library_deps})
    endif()
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
                                           -fno-omit-frame-pointer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    kyr_warnings(${name})
    add_test(NAME ${name}_corpus COMMAND ${name} -runs=0 ${ARG_CORPUS})
  else()
    add_executable(${name}_replay ${source} ${CMAKE_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    # The library's own headers too, as the libFuzzer program sees them.
    target_include_directories(${name}_replay PRIVATE $<TARGET_PROPERTY:${ARG_LIBRARY},INCLUDE_DIRECTORIES>)
    target_link_libraries(${name}_replay PRIVATE ${ARG_LIBRARY})
    kyr_warnings(${name}_replay)
    add_test(NAME ${name}_corpus COMMAND ${name}_replay ${ARG_CORPUS})
  endif()
endfunction()
