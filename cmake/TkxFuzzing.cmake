# tkx_add_fuzz_target(NAME n SOURCES ... LIBS ... [SEEDS dir...] [INCLUDES dir...] [OPTIONS flag...])
#
# One fuzz target: a source that defines LLVMFuzzerTestOneInput (and tkxfuzz::seeds(), the
# seed inputs made with the project's own encoders; see fuzz/support/FuzzTarget.h).
#
# Every build makes `fuzz_<n>_replay`, a plain program that feeds the files and folders named
# on its command line to the target. At build time it writes its seeds to
# <build>/fuzz/seeds/<n>, and ctest (label "fuzz") replays those seeds, the committed
# regression inputs of fuzz/<area>/regressions/<n> and any SEEDS folders through it, so a
# regression is caught without clang.
#
# With TKX_FUZZ (`make fuzz`, clang) it also makes `fuzz_<n>`, the libFuzzer program, and
# records the target in <build>/fuzz/targets/<n>.txt for scripts/run-fuzz.sh. OPTIONS are
# libFuzzer flags for that target (for example -max_len=65536).

function(tkx_add_fuzz_target)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS;SEEDS;INCLUDES;OPTIONS" ${ARGN})
  if(NOT F_NAME OR NOT F_SOURCES)
    message(FATAL_ERROR "tkx_add_fuzz_target: NAME and SOURCES are required")
  endif()
  set(seeds ${CMAKE_BINARY_DIR}/fuzz/seeds/${F_NAME})
  set(regressions ${CMAKE_CURRENT_SOURCE_DIR}/regressions/${F_NAME})
  set(corpora ${seeds})
  if(EXISTS ${regressions})
    list(APPEND corpora ${regressions})
  endif()
  foreach(dir IN LISTS F_SEEDS)
    get_filename_component(dir ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND corpora ${dir})
  endforeach()

  add_executable(fuzz_${F_NAME}_replay ${F_SOURCES})
  target_link_libraries(fuzz_${F_NAME}_replay PRIVATE ${F_LIBS} tkx_fuzz_support tkx_fuzz_replay_main)
  target_include_directories(fuzz_${F_NAME}_replay PRIVATE ${F_INCLUDES})
  target_compile_definitions(fuzz_${F_NAME}_replay PRIVATE TKX_FUZZ_TARGET_NAME="${F_NAME}")

  add_custom_command(OUTPUT ${seeds}/.written
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${seeds}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${seeds}
    COMMAND fuzz_${F_NAME}_replay --write-seeds ${seeds}
    COMMAND ${CMAKE_COMMAND} -E touch ${seeds}/.written
    DEPENDS fuzz_${F_NAME}_replay
    COMMENT "Writing the seeds of fuzz target ${F_NAME}"
    VERBATIM)
  add_custom_target(fuzz_${F_NAME}_seeds ALL DEPENDS ${seeds}/.written)

  add_test(NAME fuzz_${F_NAME} COMMAND fuzz_${F_NAME}_replay ${corpora})
  set_tests_properties(fuzz_${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 300
    ENVIRONMENT "TKX_APP_DIR=${TKX_APP_DIR};TKX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")

  if(TKX_FUZZ)
    add_executable(fuzz_${F_NAME} ${F_SOURCES})
    target_link_libraries(fuzz_${F_NAME} PRIVATE ${F_LIBS} tkx_fuzz_support)
    target_include_directories(fuzz_${F_NAME} PRIVATE ${F_INCLUDES})
    target_compile_definitions(fuzz_${F_NAME} PRIVATE TKX_FUZZ_TARGET_NAME="${F_NAME}")
    target_link_options(fuzz_${F_NAME} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_${F_NAME} fuzz_${F_NAME}_seeds)
    add_dependencies(tkx_fuzz_all fuzz_${F_NAME})
    list(JOIN corpora "," corpus_list)
    list(JOIN F_OPTIONS " " option_list)
    # One line per target for scripts/run-fuzz.sh: name|program|corpus folders|flags.
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz/targets/${F_NAME}.txt
      CONTENT "${F_NAME}|$<TARGET_FILE:fuzz_${F_NAME}>|${corpus_list}|${option_list}\n")
  endif()
endfunction()
