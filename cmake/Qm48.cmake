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

# CTest time limits (seconds), so a hang fails fast and names itself instead of showing only as
# a slow run. Most cases take well under a second, in the ASan build four at most; the slowest
# start real programs and take about 8 s in either build. QM48_TEST_TIMEOUT is the limit of a
# test program's cases unless it names a longer one. The ThreadSanitizer build runs computing
# code many times slower, and on a busy machine that is many times again (the profile cache
# filled with twelve 3 MB files: 20 s of CPU there, 172 s at a load of 35 to 45 on 8 cores),
# so qm48_test_timeout makes every limit eight times longer there. A limit only ends a hang.
set(QM48_TEST_TIMEOUT 20)
if(QM48_TSAN)
  set(QM48_TEST_TIME_SCALE 8)
else()
  set(QM48_TEST_TIME_SCALE 1)
endif()

# qm48_test_timeout(VAR SECONDS): SECONDS as this build's limit.
function(qm48_test_timeout var seconds)
  math(EXPR _t "${seconds} * ${QM48_TEST_TIME_SCALE}")
  set(${var} ${_t} PARENT_SCOPE)
endfunction()

# qm48_gtest(NAME LABEL SOURCES... LIBS ... [TIMEOUT SECONDS])
function(qm48_gtest name label)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${QM48_TEST_TIMEOUT})
  endif()
  qm48_test_timeout(_timeout ${T_TIMEOUT})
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
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${label} TIMEOUT ${_timeout})
endfunction()

# qm48_include_root(TARGET FOLDER [AS PATH]): the target exports its own folder and nothing
# else. Its generated include root in the build tree holds one symlink named after the folder's
# path (include/<target>/common/core -> the source folder common/core), so include lines keep
# their folder-qualified form and a target sees only the headers of the libraries it links.
# AS names the link otherwise (the tests' fixtures are "support/...").
function(qm48_include_root target folder)
  cmake_parse_arguments(R "" "AS" "" ${ARGN})
  if(NOT R_AS)
    set(R_AS ${folder})
  endif()
  set(_root ${CMAKE_BINARY_DIR}/include/${target})
  get_filename_component(_parent ${_root}/${R_AS} DIRECTORY)
  file(MAKE_DIRECTORY ${_parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${_root}/${R_AS} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${_root})
endfunction()

# qm48_forbid_links(TARGET LIBS... [MATCHING REGEX]): stops the configure when TARGET links any
# of LIBS, or a target whose name matches REGEX, directly or through the libraries it links.
# Call it once every target exists.
function(qm48_forbid_links target)
  cmake_parse_arguments(F "" "MATCHING" "" ${ARGN})
  set(_todo ${target})
  set(_seen "")
  while(_todo)
    list(POP_FRONT _todo _t)
    if(NOT TARGET ${_t} OR _t IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_t})
    get_target_property(_alias ${_t} ALIASED_TARGET)
    if(_alias)
      set(_t ${_alias})
    endif()
    if(F_MATCHING AND NOT _t STREQUAL target AND _t MATCHES "${F_MATCHING}")
      message(FATAL_ERROR "${target} must not link ${_t}")
    endif()
    foreach(_bad ${F_UNPARSED_ARGUMENTS})
      get_target_property(_bad_real ${_bad} ALIASED_TARGET)
      if(_t STREQUAL _bad OR (_bad_real AND _t STREQUAL _bad_real))
        message(FATAL_ERROR "${target} must not link ${_bad}")
      endif()
    endforeach()
    get_target_property(_type ${_t} TYPE)
    set(_deps "")
    if(NOT _type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_direct ${_t} LINK_LIBRARIES)
      if(_direct)
        list(APPEND _deps ${_direct})
      endif()
    endif()
    get_target_property(_iface ${_t} INTERFACE_LINK_LIBRARIES)
    if(_iface)
      list(APPEND _deps ${_iface})
    endif()
    foreach(_d ${_deps})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _d "${_d}")
      list(APPEND _todo ${_d})
    endforeach()
  endwhile()
endfunction()
