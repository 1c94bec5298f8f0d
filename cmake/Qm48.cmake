# Helpers shared by the folders' CMakeLists.

# qm48_sources(VAR DIR): every .cpp of a folder, so new files need no CMake edit.
function(qm48_sources var dir)
  file(GLOB _src CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT _src)
    message(FATAL_ERROR "no sources in ${dir}")
  endif()
  set(${var} ${_src} PARENT_SCOPE)
endfunction()

# Each CTest test runs through scripts/run-test.sh: own name prefix for machine-wide
# objects, own temporary root folder (made current), no message boxes, offscreen Qt.
set(QM48_TEST_LAUNCHER ${PROJECT_SOURCE_DIR}/scripts/run-test.sh)

# qm48_gtest(NAME LABEL SOURCES... LIBS ...)
function(qm48_gtest name label)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES
    CROSSCOMPILING_EMULATOR "/bin/sh;${QM48_TEST_LAUNCHER}"
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(QM48_SANITIZE)
    # The receiver records are packed (a layout contract with separately built programs), and
    # gtest's EXPECT_EQ binds a reference to the field it compares. Product code is checked for
    # misaligned access; test code compares packed fields directly on x86-64.
    target_compile_options(${name} PRIVATE -fno-sanitize=alignment)
  endif()
  target_compile_definitions(${name} PRIVATE
    QM48_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QM48_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${label} TIMEOUT 300)
endfunction()
