# brellow_glob_sources(<out-var> <folder>...): the C and C++ sources of the folders.
function(brellow_glob_sources out)
  set(result "")
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.cc ${dir}/*.c)
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# brellow_add_tests(LIBS <libs>...): one GoogleTest program per *Test.cpp of the
# calling folder, plus SOURCES as shared helpers. Every program gets the shared
# main() of brellow_test_support, which installs the error watch. THREAD
# <name>...: the programs (by file name, without .cpp) whose tests run threads;
# their tests carry the CTest label "thread" and the target thread_tests builds
# them alone, for the ThreadSanitizer run. LABELS: CTest labels for every test
# of the folder, so a run can leave them out (ctest -LE <label>). QT: the
# programs get the Qt test main instead (a QApplication, offscreen by default).
if(NOT TARGET thread_tests)
  add_custom_target(thread_tests)
endif()
function(brellow_add_tests)
  cmake_parse_arguments(T "QT" "" "LIBS;SOURCES;THREAD;LABELS" ${ARGN})
  set(test_main brellow_test_main)
  if(T_QT)
    set(test_main brellow_qt_test_main)
  endif()
  foreach(name ${T_THREAD})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
      message(FATAL_ERROR "brellow_add_tests: THREAD names ${name}.cpp, which is not here")
    endif()
  endforeach()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  get_filename_component(group ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    set(target ${group}_${name})
    add_executable(${target} ${src} ${T_SOURCES})
    if(T_QT)
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
    endif()
    target_link_libraries(${target} PRIVATE ${T_LIBS} ${test_main} brellow_test_support GTest::gtest GTest::gmock Threads::Threads)
    set(labels ${T_LABELS})
    if(name IN_LIST T_THREAD)
      list(APPEND labels thread)
      add_dependencies(thread_tests ${target})
    endif()
    set(properties ENVIRONMENT "BRELLOW_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    if(labels)
      list(APPEND properties LABELS "${labels}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         PROPERTIES ${properties})
  endforeach()
endfunction()
