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
# calling folder, plus SOURCES as shared helpers. OWN_MAIN: the tests bring
# their own main().
function(brellow_add_tests)
  cmake_parse_arguments(T "OWN_MAIN" "" "LIBS;SOURCES" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  get_filename_component(group ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    set(target ${group}_${name})
    add_executable(${target} ${src} ${T_SOURCES})
    target_link_libraries(${target} PRIVATE ${T_LIBS} brellow_test_support GTest::gtest GTest::gmock Threads::Threads)
    if(NOT T_OWN_MAIN)
      target_link_libraries(${target} PRIVATE GTest::gtest_main)
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         PROPERTIES ENVIRONMENT "BRELLOW_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()
