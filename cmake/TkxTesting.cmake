# tkx_add_gtest(NAME n LABELS area... SOURCES ... LIBS ... [TIMEOUT s] [ENV K=V ...])
# One test executable per area, registered with ctest under its labels, so that
# `ctest -L rx` runs the reactive library's tests only.
function(tkx_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(TARGET tkx_testsupport)
    target_link_libraries(${T_NAME} PRIVATE tkx_testsupport)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  # Qt is not built for ThreadSanitizer: its own threads' races are suppressed.
  set(san_env "")
  if(SAN MATCHES "thread" AND TKX_TSAN_QT_SUPPRESSIONS)
    set(san_env "TSAN_OPTIONS=suppressions=${TKX_TSAN_QT_SUPPRESSIONS}")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "TKX_APP_DIR=${TKX_APP_DIR};TKX_SOURCE_DIR=${PROJECT_SOURCE_DIR};${san_env};${T_ENV}")
endfunction()

# tkx_add_bench(NAME n SOURCES ... LIBS ...): a Google Benchmark program, run by `make bench`.
function(tkx_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  target_include_directories(${B_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/bench/support)
  set_property(GLOBAL APPEND PROPERTY TKX_BENCHES ${B_NAME})
endfunction()
