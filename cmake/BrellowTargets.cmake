# brellow_glob_sources(<out-var> <folder>...): the C and C++ sources of the folders.
function(brellow_glob_sources out)
  set(result "")
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.cc ${dir}/*.c)
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# brellow_add_tests(LIBS <libs>... [SOURCES <files>...] [THREAD <names>...]
#                   [THREAD_LIBS <libs>... [THREAD_SOURCES <files>...]]
#                   [LABELS <labels>...] [PLAIN_LABELS <labels>...]): the
# GoogleTest programs of the calling folder, with SOURCES as shared helpers
# and the shared main() of brellow_test_main, which installs the error watch.
# The folder's *Test.cpp files build one program, <folder>_tests, linked once
# instead of once a file.
# The files named in THREAD (file names without .cpp), whose tests run
# threads, build a second program, <folder>_thread_tests: its tests carry the
# CTest label "thread", and the target thread_tests builds these programs
# alone, for the ThreadSanitizer run. THREAD_LIBS and THREAD_SOURCES, when
# given, stand for LIBS and SOURCES in that program, so the sanitizer build
# compiles only what those tests need. Every test carries the folder's name
# and LABELS as CTest labels, so a run can pick a folder (ctest -L engine) or
# leave a label out (ctest -LE <label>); PLAIN_LABELS go on the tests of
# <folder>_tests alone. QT: the programs get the Qt test main instead (a
# QApplication, offscreen by default). The programs made are left in
# TEST_TARGETS, for settings of the folder's own.
# brellow_test_optimization(<target>): test code is compiled for a short
# build, not for speed: -Og takes about 40% less CPU than -O2 on a test file
# and keeps every check. The code under test stays as the build type says.
function(brellow_test_optimization target)
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    target_compile_options(${target} PRIVATE -Og)
  endif()
endfunction()

# brellow_web_engine_test(<test>): a test that runs Qt WebEngine. Under
# AddressSanitizer its leak check is off: at exit Chromium leaves what its
# threads made, from libraries without frame pointers, so LeakSanitizer
# cannot say where it came from and no entry of tests/lsan.supp can set it
# aside. Every other check of the sanitizers stays on.
function(brellow_web_engine_test test)
  if(BRELLOW_SANITIZE MATCHES "address")
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  endif()
endfunction()

# brellow_add_screen_test(<test> <target> [GL] TIMEOUT <seconds> LABELS <labels>...):
# runs the test program <target> as the one CTest test <test>, in an X
# session of its own (tests/support/x-session), from the calling folder of
# the build tree; the program photographs its windows into the folder's
# screenshots/ (BRELLOW_SCREENSHOTS) for a reviewer.
# Widgets paint the same without OpenGL, so a program runs without Qt's GLX
# integration unless it says GL (Qt WebEngine composites its pages with GL):
# otherwise that integration loads Mesa's driver and unloads it at exit,
# before LeakSanitizer looks, and what the driver leaks is then reported
# with no module that an entry of tests/lsan.supp could name.
function(brellow_add_screen_test test target)
  cmake_parse_arguments(S "GL" "TIMEOUT" "LABELS" ${ARGN})
  set(screenshots ${CMAKE_CURRENT_BINARY_DIR}/screenshots)
  file(MAKE_DIRECTORY ${screenshots})
  add_test(NAME ${test}
           COMMAND ${PROJECT_SOURCE_DIR}/tests/support/x-session $<TARGET_FILE:${target}>
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set(environment "BRELLOW_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "BRELLOW_SCREENSHOTS=${screenshots}")
  if(NOT S_GL)
    list(APPEND environment "QT_XCB_GL_INTEGRATION=none")
  endif()
  set_tests_properties(${test} PROPERTIES LABELS "${S_LABELS}" TIMEOUT ${S_TIMEOUT} ENVIRONMENT "${environment}")
endfunction()

if(NOT TARGET thread_tests)
  add_custom_target(thread_tests)
endif()
function(brellow_add_tests)
  cmake_parse_arguments(T "QT" "" "LIBS;SOURCES;THREAD;THREAD_LIBS;THREAD_SOURCES;LABELS;PLAIN_LABELS" ${ARGN})
  set(test_main brellow_test_main)
  if(T_QT)
    set(test_main brellow_qt_test_main)
  endif()
  get_filename_component(group ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(threaded "")
  foreach(name ${T_THREAD})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
      message(FATAL_ERROR "brellow_add_tests: THREAD names ${name}.cpp, which is not here")
    endif()
    list(APPEND threaded ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  endforeach()
  file(GLOB plain CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  if(threaded)
    list(REMOVE_ITEM plain ${threaded})
  endif()
  # Labels of the whole folder go on the directory: the discovered tests'
  # properties take one value per property.
  set_property(DIRECTORY APPEND PROPERTY LABELS ${group} ${T_LABELS})
  set(targets "")
  foreach(kind plain threaded)
    if(NOT ${kind})
      continue()
    endif()
    set(properties ENVIRONMENT "BRELLOW_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    set(libs ${T_LIBS})
    set(sources ${T_SOURCES})
    if(kind STREQUAL "threaded")
      set(target ${group}_thread_tests)
      list(APPEND properties LABELS thread)
      add_dependencies(thread_tests ${target})
      if(T_THREAD_LIBS OR T_THREAD_SOURCES)
        set(libs ${T_THREAD_LIBS})
        set(sources ${T_THREAD_SOURCES})
      endif()
    else()
      set(target ${group}_tests)
      if(T_PLAIN_LABELS)
        list(APPEND properties LABELS "${T_PLAIN_LABELS}")
      endif()
    endif()
    add_executable(${target} ${${kind}} ${sources})
    brellow_test_optimization(${target})
    if(T_QT)
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
    endif()
    target_link_libraries(${target} PRIVATE ${libs} ${test_main} brellow_test_support GTest::gtest
                          GTest::gmock Threads::Threads)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         PROPERTIES ${properties})
    list(APPEND targets ${target})
  endforeach()
  set(TEST_TARGETS ${targets} PARENT_SCOPE)
endfunction()
