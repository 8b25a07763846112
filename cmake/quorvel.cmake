# quorvel_test(NAME LABEL sources... LIBS libs...)
# One GoogleTest executable per call; every test in it carries the label, so
# `ctest -L <label>` runs one subsystem.
function(quorvel_test name label)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
endfunction()

# quorvel_module(TARGET NAME sources...)
# A module the programs open when first needed (shell/modules.h): lib${NAME}.so
# in the build tree's modules/ folder. Its entries are all it exports, and the
# static libraries it is made of stay its own, whatever copies of them the
# program holds. install.cmake installs every module into the program folder.
function(quorvel_module target name)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${QUORVEL_MODULE_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined -Wl,--as-needed)
  set_property(GLOBAL APPEND PROPERTY QUORVEL_MODULES ${target})
endfunction()
