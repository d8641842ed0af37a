# Shared build helpers.

# Options of every build of generated title code (the profiles, the translator's test
# programs): always optimised, since guest registers live in host locals. clang 19's
# byte/word fixup widens a byte load into a 32-bit one where the rest of the register
# is still read (a merged partial register that the generated code passes through an
# empty asm), so that pass is off for generated code.
set(PLOV_GENERATED_CODE_OPTIONS -O2 "SHELL:-mllvm -fixup-byte-word-insts=false")
# The translator's large test images (tens of megabytes of generated source) are
# built without instrumentation in a sanitizer tree: the runtime they call and
# the title builds keep it, and instrumented they alone would outlast a CI run.
set(PLOV_GENERATED_TEST_IMAGE_OPTIONS)
if(PLOV_SANITIZER STREQUAL "address")
  set(PLOV_GENERATED_TEST_IMAGE_OPTIONS -fno-sanitize=all)
endif()

# True when the folder REL (relative to the source root) is selected by PLOV_ONLY.
function(plov_selected rel out)
  if(PLOV_ONLY STREQUAL "")
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  foreach(want IN LISTS PLOV_ONLY)
    string(FIND "${rel}/" "${want}/" a)
    string(FIND "${want}/" "${rel}/" b)
    if(a EQUAL 0 OR b EQUAL 0)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Adds every child folder of DIR that holds a CMakeLists.txt, in name order.
function(plov_add_children dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(child MATCHES "^(build|\\.|cmake$|scripts$)")
      continue()
    endif()
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir}/${child})
      if(rel STREQUAL "xbox")
        continue()  # added first, by the top-level list
      endif()
      plov_selected(${rel} sel)
      if(sel)
        if(rel MATCHES "^bench" AND NOT PLOV_BENCH)
          continue()
        endif()
        add_subdirectory(${dir}/${child})
      endif()
    endif()
  endforeach()
endfunction()

# plov_test(NAME SOURCES a.cpp ... LIBS lib ...): one GoogleTest program, each case a CTest test.
function(plov_test name)
  # SERIAL: the program's tests run alone (they drive desktop programs whose
  # timing a fully loaded machine upsets, or hold fixed UDP ports).
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # Tests find fixtures and built programs through these two paths.
  target_compile_definitions(${name} PRIVATE
    PLOV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" PLOV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(serial)
  if(T_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  # No test keeps shaders or pipelines in the user's cache folder, nor does
  # the Vulkan driver: no one can make the folder named here (the cache's own
  # tests make one of their own).
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${T_TIMEOUT} ${serial}
    ENVIRONMENT "XDG_CACHE_HOME=/dev/null/no-cache")
endfunction()

# plov_bench(NAME SOURCES a.cpp ... LIBS lib ...): one Google Benchmark program.
function(plov_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
