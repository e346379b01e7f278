# tkx_tests_per_file(AREA a LIBS ...): every <name>_test.cpp in the calling folder becomes
# its own test executable `<area>_<name>_test`, labelled with the area. Folders shared by
# several owners use it so that each owner adds test files without editing a shared list.
function(tkx_tests_per_file)
  cmake_parse_arguments(P "" "AREA;TIMEOUT" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(name ${src} NAME_WE)
    tkx_add_gtest(NAME ${P_AREA}_${name} LABELS ${P_AREA} SOURCES ${src} LIBS ${P_LIBS} TIMEOUT ${P_TIMEOUT})
  endforeach()
endfunction()
