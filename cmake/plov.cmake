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

# Test labels, so that `ctest -LE slow` is the everyday loop:
#   slow    a test that takes ten seconds or more;
#   window  a test under a virtual X server (a private Xvfb);
#   fuzz    a fuzz target's short run.
# plov_test and plov_fuzz_test set them; a test registered by add_test takes
# them by set_property(TEST name APPEND PROPERTY LABELS ...).

# plov_test(NAME SOURCES a.cpp ... LIBS lib ... [SERIAL] [TIMEOUT s] [WINDOW]
#           [SLOW_CASES Suite.Case ...] [WINDOW_CASES Suite.Case ...]):
# one GoogleTest program, each case a CTest test. WINDOW labels every case
# "window"; the cases named in SLOW_CASES and WINDOW_CASES (whole names) take
# "slow" and "window" besides.
function(plov_test name)
  # SERIAL: the program's tests run alone (they drive desktop programs whose
  # timing a fully loaded machine upsets, or hold fixed UDP ports).
  cmake_parse_arguments(T "SERIAL;WINDOW" "TIMEOUT" "SOURCES;LIBS;SLOW_CASES;WINDOW_CASES" ${ARGN})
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
  set(labels)
  if(T_WINDOW)
    set(labels LABELS window)
  endif()
  # No test keeps shaders or pipelines in the user's cache folder, nor does
  # the Vulkan driver: no one can make the folder named here (the cache's own
  # tests make one of their own).
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${T_TIMEOUT} ${serial} ${labels}
    ENVIRONMENT "XDG_CACHE_HOME=/dev/null/no-cache")
  # The cases' own labels: the discovered tests exist only when CTest reads
  # the discovery's list, so a file CTest reads after it labels them.
  set(named ${T_SLOW_CASES} ${T_WINDOW_CASES})
  if(named)
    list(REMOVE_DUPLICATES named)
    set(script "")
    foreach(test IN LISTS named)
      set(case_labels)
      if(T_WINDOW OR test IN_LIST T_WINDOW_CASES)
        list(APPEND case_labels window)
      endif()
      if(test IN_LIST T_SLOW_CASES)
        list(APPEND case_labels slow)
      endif()
      string(APPEND script "set_tests_properties([==[${test}]==] PROPERTIES LABELS \"${case_labels}\")\n")
    endforeach()
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_case_labels.cmake)
    file(WRITE ${file} "${script}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endif()
endfunction()

# plov_fuzz_test(NAME COMMAND ... [TIMEOUT s] [WORKING_DIRECTORY dir]): a fuzz
# target's short run as a test, labelled "fuzz".
function(plov_fuzz_test name)
  cmake_parse_arguments(F "" "TIMEOUT;WORKING_DIRECTORY" "COMMAND" ${ARGN})
  if(NOT F_TIMEOUT)
    set(F_TIMEOUT 60)
  endif()
  set(directory)
  if(F_WORKING_DIRECTORY)
    set(directory WORKING_DIRECTORY ${F_WORKING_DIRECTORY})
  endif()
  add_test(NAME ${name} COMMAND ${F_COMMAND} ${directory})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${F_TIMEOUT} LABELS fuzz)
endfunction()

# plov_time_limits(NAME TIMEOUT seconds SANITIZER_TIMEOUT seconds
#                  [SANITIZER_ENVIRONMENT VAR=value ...] [LABELS label ...]):
# the limits of a test that runs the demo as a process. Under the sanitizers
# the demo runs several times slower: the test's timeout is the sanitizer one,
# and PLOV_TEST_TIME_SCALE=3 scales the limits the test's script sets itself;
# the default build keeps its limits as they are.
function(plov_time_limits name)
  cmake_parse_arguments(L "" "TIMEOUT;SANITIZER_TIMEOUT" "SANITIZER_ENVIRONMENT;LABELS" ${ARGN})
  if(PLOV_SANITIZER STREQUAL "address")
    set_tests_properties(${name} PROPERTIES TIMEOUT ${L_SANITIZER_TIMEOUT}
      ENVIRONMENT "PLOV_TEST_TIME_SCALE=3;${L_SANITIZER_ENVIRONMENT}")
  else()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${L_TIMEOUT})
  endif()
  if(L_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${L_LABELS}")
  endif()
endfunction()

# plov_bench(NAME SOURCES a.cpp ... LIBS lib ...): one Google Benchmark program.
function(plov_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
