# Build helpers shared by every folder.

# kv_<folder>: a static library from every C/C++ source below <folder>/,
# except files named main.cpp (program entry points). A folder without
# sources yet becomes an empty library so that the link group stays fixed.
function(korvantel_folder_library folder)
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/${folder}/*.cpp
    ${CMAKE_SOURCE_DIR}/${folder}/*.cc
    ${CMAKE_SOURCE_DIR}/${folder}/*.c)
  list(FILTER _src EXCLUDE REGEX "/main\\.cpp$")
  if(NOT _src)
    set(_src ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(kv_${folder} STATIC ${_src})
  target_include_directories(kv_${folder} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/include)
  target_link_libraries(kv_${folder} PUBLIC fmt::fmt ZLIB::ZLIB Threads::Threads)
  if(COMMAND korvantel_folder_extra_${folder})
    cmake_language(CALL korvantel_folder_extra_${folder})
  endif()
endfunction()

# korvantel_test(<name> SOURCES ... [LIBS ...] [DEPENDS targets...])
# One GoogleTest executable registered with CTest; it links every program
# library. Tests run from the build directory.
function(korvantel_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE korvantel_all GTest::gtest GTest::gtest_main ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR} DISCOVERY_TIMEOUT 60)
endfunction()

# korvantel_bench(<name> SOURCES ...): a Google Benchmark executable (or a
# plain bench program when NOMAIN is given) landing in <build>/bin.
function(korvantel_bench name)
  cmake_parse_arguments(B "PLAIN" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  if(B_PLAIN)
    target_link_libraries(${name} PRIVATE korvantel_all ${B_LIBS})
  else()
    target_link_libraries(${name} PRIVATE korvantel_all benchmark::benchmark benchmark::benchmark_main ${B_LIBS})
  endif()
  target_compile_definitions(${name} PRIVATE
    KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(B_DEPENDS)
    add_dependencies(${name} ${B_DEPENDS})
  endif()
endfunction()
