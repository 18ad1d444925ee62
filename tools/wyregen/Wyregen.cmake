# wyregen_generate(<out-var> PROTO_PATH <dir> [INCLUDE_PREFIX <prefix>] FILES <name>...)
# Generates <prefix><name>.pb.h/.pb.cc under the build tree for each schema
# file (named relative to PROTO_PATH) and returns the sources in <out-var>.
find_package(Python3 COMPONENTS Interpreter REQUIRED)

set(WYREGEN_DIR ${CMAKE_CURRENT_LIST_DIR})
set(WYREGEN_TOOL ${WYREGEN_DIR}/wyregen.py)
file(GLOB WYREGEN_TOOL_SOURCES CONFIGURE_DEPENDS ${WYREGEN_DIR}/*.py)

function(wyregen_generate out)
  cmake_parse_arguments(G "" "PROTO_PATH;INCLUDE_PREFIX" "FILES" ${ARGN})
  set(schemas "")
  foreach(file ${G_FILES})
    list(APPEND schemas ${G_PROTO_PATH}/${file})
  endforeach()
  set(result "")
  foreach(file ${G_FILES})
    string(REGEX REPLACE "\\.proto$" "" stem ${file})
    set(header ${PROJECT_BINARY_DIR}/${G_INCLUDE_PREFIX}${stem}.pb.h)
    set(source ${PROJECT_BINARY_DIR}/${G_INCLUDE_PREFIX}${stem}.pb.cc)
    # Every schema of the group is a dependency, so a changed import regenerates.
    add_custom_command(
      OUTPUT ${header} ${source}
      COMMAND Python3::Interpreter ${WYREGEN_TOOL} --proto_path ${G_PROTO_PATH}
              --include_prefix "${G_INCLUDE_PREFIX}" --out ${PROJECT_BINARY_DIR} ${file}
      DEPENDS ${schemas} ${WYREGEN_TOOL_SOURCES}
      COMMENT "Generating C++ from ${file}"
      VERBATIM)
    list(APPEND result ${source})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
