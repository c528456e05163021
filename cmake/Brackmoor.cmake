# Helpers that give every library, test, fuzz target and benchmark the same shape.

set(BRACKMOOR_SRC ${CMAKE_SOURCE_DIR}/src)

# libFuzzer steers by the coverage of the code it runs: in a fuzz build every library (and so
# the code under test) carries the coverage hooks, not only the fuzz targets' own files. The
# entry point and its driver come in only where a fuzz target links (-fsanitize=fuzzer).
if(BRACKMOOR_LIBFUZZER AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()

function(brackmoor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # In a unity batch GCC takes every .cpp but the batch file for a header, and so warns of each
  # test fixture in an unnamed namespace as if a header had declared it.
  if(BRACKMOOR_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# brackmoor_library(<target> [PUBLIC <targets>...] [PRIVATE <targets>...])
# One library per source folder: every .cpp below the calling folder's CMakeLists
# (but not in sub-folders that are libraries of their own, marked by a CMakeLists.txt).
#
# The build holds the layering. A library exposes its own headers only: they are linked, under
# their folder-qualified names, into an include folder of the library's own in the build tree,
# and no library sees the whole of src/. A library therefore includes only the headers of what it
# links: PUBLIC for what its own headers include, PRIVATE for the rest. Dependents see the PUBLIC
# ones, never the PRIVATE ones, so an include of an undeclared folder fails to compile. A model
# library never links Qt Widgets: windows live in `ui` folders, `controls`, `designer` and `app`.
# Moc's generator remembers which files it looked at and reruns only when one of those changes, so
# a header that joins a globbed folder (a new Q_OBJECT class) would stay unseen in a build folder
# that already exists, and the link fails for its missing meta-object. The target's file list is
# kept beside it; when the list changes, the generator's stamp goes and it runs again.
function(brackmoor_autogen_follows target)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt)
  string(REPLACE ";" "\n" content "${ARGN}")
  set(old "")
  if(EXISTS ${list_file})
    file(READ ${list_file} old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${list_file} "${content}")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
  endif()
endfunction()

function(brackmoor_library target)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "brackmoor_library(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  file(RELATIVE_PATH folder ${BRACKMOOR_SRC} ${CMAKE_CURRENT_SOURCE_DIR})
  brackmoor_check_widgets(${target} ${folder} ${ARG_PUBLIC} ${ARG_PRIVATE})

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(list ${nested})
    get_filename_component(dir ${list} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${dir}/")
  endforeach()
  set(headers ${sources})
  list(FILTER headers INCLUDE REGEX "\\.h$")
  set(exposed ${CMAKE_BINARY_DIR}/include/${target})
  brackmoor_expose_headers(${exposed} ${folder} ${headers})

  set(cpp ${sources})
  list(FILTER cpp INCLUDE REGEX "\\.cpp$")
  if(cpp)
    add_library(${target} STATIC ${sources})
    brackmoor_autogen_follows(${target} ${sources})
    target_include_directories(${target} PUBLIC ${exposed})
    target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated)
    target_compile_definitions(${target} PUBLIC QT_NO_KEYWORDS)
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
    brackmoor_warnings(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${exposed})
    target_compile_definitions(${target} INTERFACE QT_NO_KEYWORDS)
    target_link_libraries(${target} INTERFACE ${ARG_PUBLIC} ${ARG_PRIVATE})
  endif()
endfunction()

# Links each header into <exposed>/<folder>/..., so that "<folder>/<header>" names it and nothing
# else of src/ is reachable. Links stay in step with the sources: the glob above reconfigures when
# a header comes or goes, and stale links are cleared here.
function(brackmoor_expose_headers exposed folder)
  file(REMOVE_RECURSE ${exposed})
  foreach(header ${ARGN})
    file(RELATIVE_PATH name ${CMAKE_CURRENT_SOURCE_DIR} ${header})
    get_filename_component(dir ${exposed}/${folder}/${name} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${header} ${exposed}/${folder}/${name} SYMBOLIC)
  endforeach()
endfunction()

# Windows are for the window libraries only.
function(brackmoor_check_widgets target folder)
  if(folder MATCHES "(^|/)ui$" OR folder MATCHES "^(controls|designer|app)(/|$)")
    return()
  endif()
  foreach(dep ${ARGN})
    if(dep STREQUAL "Qt6::Widgets")
      message(FATAL_ERROR "${target} (src/${folder}) is model code and must not link Qt Widgets; "
                          "put its windows in src/${folder}/ui")
    endif()
  endforeach()
endfunction()

# brackmoor_tests(<label> LIBS <targets>... [SHARDS <n>] [WIDGETS] [FAMILIES <sub-folders>...] [NAME <name>])
# One GoogleTest executable per test folder, labelled with its folder; FAMILIES names sub-folders
# that mirror a library's families and join the same executable. NAME (default: the label) names
# the executable and its tests, for a sub-folder whose tests carry its parent's label. CTest runs it as <n>
# shards (GoogleTest's own sharding), so that a process starts a few times per folder rather
# than once per test, and large folders still run in parallel.
function(brackmoor_tests label)
  cmake_parse_arguments(ARG "WIDGETS" "SHARDS;NAME" "LIBS;FAMILIES" ${ARGN})
  if(NOT ARG_NAME)
    set(ARG_NAME ${label})
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 2)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(family ${ARG_FAMILIES})
    file(GLOB family_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${family}/*.cpp)
    list(APPEND sources ${family_sources})
  endforeach()
  set(cpp ${sources})
  list(FILTER cpp INCLUDE REGEX "\\.cpp$")
  if(NOT cpp)
    return()
  endif()
  set(exe ${ARG_NAME}_tests)
  add_executable(${exe} ${sources})
  brackmoor_autogen_follows(${exe} ${sources})
  set(support testsupport)
  if(ARG_WIDGETS)
    set(support testsupport_widgets)
  endif()
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} ${support} GTest::gtest GTest::gmock)
  target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${exe} PRIVATE
      BRACKMOOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      BRACKMOOR_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data"
      BRACKMOOR_BINARY_DIR="${CMAKE_BINARY_DIR}")
  brackmoor_warnings(${exe})
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(shard RANGE ${last})
    set(name ${ARG_NAME})
    if(ARG_SHARDS GREATER 1)
      set(name ${ARG_NAME}:${shard})
    endif()
    add_test(NAME ${name} COMMAND ${exe} --gtest_brief=1)
    # Each run's results (what skipped, and why) for tools/skipped-tests.py.
    set_tests_properties(${name} PROPERTIES
        LABELS ${label}
        TIMEOUT 900
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard};GTEST_OUTPUT=xml:${CMAKE_BINARY_DIR}/test-results/${ARG_NAME}-${shard}.xml")
  endforeach()
endfunction()

# brackmoor_fuzzer(<name> <source> LIBS <targets>... [CORPUS <dir>] [RUNS <n>])
# A fuzz target with the libFuzzer entry point. With clang and BRACKMOOR_LIBFUZZER it links
# libFuzzer; otherwise our own driver replays the corpus and a bounded number of mutations,
# so every build (and CI) runs it briefly as a test with the folder's label. Fuzzing for real:
#   CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DBRACKMOOR_LIBFUZZER=ON -DBRACKMOOR_SANITIZE=ON
#   build/fuzz/tests/.../<name> -max_total_time=300 <new folder> <CORPUS>
# and an input that crashed joins CORPUS once it is mended. tools/fuzz-coverage.py build/fuzz
# reports what each target covers, library by library; in such a build the test <name>_coverage
# runs it on the target (its corpus once, no fuzzing) and fails when the libraries it tests carry
# no coverage counters.
function(brackmoor_fuzzer name source)
  cmake_parse_arguments(ARG "" "CORPUS;RUNS;LABEL" "LIBS" ${ARGN})
  if(NOT ARG_RUNS)
    set(ARG_RUNS 20000)
  endif()
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  brackmoor_warnings(${name})
  if(BRACKMOOR_LIBFUZZER AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # libFuzzer adds what it finds to the first corpus folder: a scratch one in the build tree,
    # so that the seed corpus in the sources stays as committed.
    set(scratch ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    file(MAKE_DIRECTORY ${scratch})
    set(args -runs=${ARG_RUNS} -max_total_time=60 ${scratch})
    find_program(BRACKMOOR_PYTHON python3 REQUIRED)
    add_test(NAME ${name}_coverage
             COMMAND ${BRACKMOOR_PYTHON} ${CMAKE_SOURCE_DIR}/tools/fuzz-coverage.py ${CMAKE_BINARY_DIR} ${name})
    set_tests_properties(${name}_coverage PROPERTIES LABELS "${ARG_LABEL}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                         TIMEOUT 600)
  else()
    target_link_libraries(${name} PRIVATE fuzzdriver)
    set(args --runs=${ARG_RUNS})
  endif()
  if(ARG_CORPUS)
    list(APPEND args ${ARG_CORPUS})
  endif()
  add_test(NAME ${name} COMMAND ${name} ${args})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABEL}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
endfunction()

# brackmoor_benchmark(<name> <source> LIBS <targets>... [WIDGETS]): part of the target
# `benchmarks`; WIDGETS runs it under a QApplication (benchmarks of windows and controls).
function(brackmoor_benchmark name source)
  cmake_parse_arguments(ARG "WIDGETS" "" "LIBS" ${ARGN})
  add_executable(${name} ${source})
  set(support benchsupport)
  if(ARG_WIDGETS)
    set(support benchsupport_widgets)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${support})
  target_compile_definitions(${name} PRIVATE
      BRACKMOOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" BRACKMOOR_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data")
  brackmoor_warnings(${name})
  add_dependencies(benchmarks ${name})
endfunction()
