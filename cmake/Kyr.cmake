# One static library per module: sources from src/, public headers from include/,
# and one GoogleTest executable from tests/ named <module>_tests (kyr-core -> kyr_core_tests).
# A warning in our code fails the build with CI's compiler, g++; other compilers warn about other things,
# so with them a warning stays a warning unless -DBRELVA_WERROR=ON asks otherwise. So does the sanitizer
# build: g++ 12's bounds warnings see the sanitizers' checks as accesses (past a std::array's end, for one).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT BRELVA_SANITIZE)
  set(kyr_werror_default ON)
else()
  set(kyr_werror_default OFF)
endif()
option(BRELVA_WERROR "Fail the build on a warning in our own targets" ${kyr_werror_default})

function(kyr_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(BRELVA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Files that must not share a batch of the batched build: those that switch the instruction set for a
# stretch of code, or define a macro that changes what a later header means.
function(kyr_compile_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

function(kyr_add_library name)
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} STATIC ${sources})
  set(simd_sources ${sources})
  list(FILTER simd_sources INCLUDE REGEX "_avx(2|512)\\.cpp$")
  kyr_compile_alone(${simd_sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  kyr_warnings(${name})

  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(BUILD_TESTING AND test_sources)
    string(REPLACE "-" "_" test_name "${name}_tests")
    add_executable(${test_name} ${test_sources})
    target_include_directories(${test_name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${test_name} PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${test_name} PRIVATE
      KYR_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data" KYR_FIXTURES="${CMAKE_SOURCE_DIR}/../shared/fixtures")
    kyr_warnings(${test_name})
    # `ctest -L unit` (make unit) runs the GoogleTest suites alone.
    gtest_discover_tests(${test_name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS unit)
  endif()
endfunction()

# Registers a library's tests (those matching FILTER, all when none is given) a second time with the vector
# kernels capped at LEVEL (KYR_SIMD: "portable", the default, or "avx2"), under the prefix "LEVEL/", so that
# the paths a processor would never take are still checked on it.
function(kyr_test_portable name)
  cmake_parse_arguments(ARG "" "FILTER;LEVEL" "" ${ARGN})
  string(REPLACE "-" "_" test_name "${name}_tests")
  if(NOT TARGET ${test_name})
    return()
  endif()
  set(filter)
  if(ARG_FILTER)
    set(filter TEST_FILTER ${ARG_FILTER})
  endif()
  set(level portable)
  if(ARG_LEVEL)
    set(level ${ARG_LEVEL})
  endif()
  gtest_discover_tests(${test_name} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${level}/" ${filter}
                       PROPERTIES ENVIRONMENT KYR_SIMD=${level})
endfunction()

# kyr_embed_fonts(<target> <template>.in FONTS <path>…): the template, which
# names the fonts by the variables that hold their paths, configured into the
# build folder and assembled into the target, again whenever a font changes.
function(kyr_embed_fonts target template)
  cmake_parse_arguments(ARG "" "" "FONTS" ${ARGN})
  foreach(font IN LISTS ARG_FONTS)
    if(NOT EXISTS "${font}")
      message(FATAL_ERROR "Missing font ${font}: run scripts/install-deps")
    endif()
    if(font MATCHES "[\"\\\\]")
      message(FATAL_ERROR "Font paths must not contain quotes or backslashes: ${font}")
    endif()
  endforeach()
  get_filename_component(name "${template}" NAME_WLE)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  configure_file("${template}" "${output}" @ONLY)
  target_sources(${target} PRIVATE "${output}")
  set_source_files_properties("${output}" PROPERTIES OBJECT_DEPENDS "${ARG_FONTS}")
endfunction()

# The shared library's name the loader looks for (its soname), read from the
# file the linker would have taken.
function(kyr_soname variable library)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
  string(REGEX MATCH "SONAME +([^\n]+)" found "${dynamic}")
  if(failed OR NOT found)
    message(FATAL_ERROR "no soname found in ${library}")
  endif()
  set(${variable} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
