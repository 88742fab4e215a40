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
  if(KORVANTEL_SHARED_CORE)
    # Linked whole into the shared library of the test build.
    set_target_properties(kv_${folder} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  target_include_directories(kv_${folder} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/include)
  target_link_libraries(kv_${folder} PUBLIC fmt::fmt ZLIB::ZLIB Threads::Threads)
  if(COMMAND korvantel_folder_extra_${folder})
    cmake_language(CALL korvantel_folder_extra_${folder})
  endif()
endfunction()

# korvantel_test(<name> SOURCES ... [LIBS ...] [DEPENDS targets...] [PROCESSORS n] [STATIC])
# One GoogleTest executable registered with CTest; it links every program
# library (the shared one in a KORVANTEL_SHARED_CORE build, the static ones
# with STATIC, which a test needs whose own definitions or link-time wraps
# must replace the program's for the program's own callers). Tests run from the build directory. PROCESSORS counts each of its
# tests as n of ctest's parallel slots (for tests that run several heavy
# processes at once, so that a parallel run does not exhaust memory).
function(korvantel_test name)
  cmake_parse_arguments(T "STATIC" "PROCESSORS" "SOURCES;LIBS;DEPENDS" ${ARGN})
  if(NOT T_PROCESSORS)
    set(T_PROCESSORS 1)
  endif()
  add_executable(${name} ${T_SOURCES})
  if(KORVANTEL_SHARED_CORE)
    # The shared library, and the static group of this build, hold the UI
    # library already.
    list(REMOVE_ITEM T_LIBS kv_imgui)
  endif()
  if(KORVANTEL_SHARED_CORE AND NOT T_STATIC)
    target_link_libraries(${name} PRIVATE korvantel_all GTest::gtest GTest::gtest_main ${T_LIBS})
  else()
    target_link_libraries(${name} PRIVATE korvantel_static GTest::gtest GTest::gtest_main ${T_LIBS})
  endif()
  target_compile_definitions(${name} PRIVATE
    KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  # Window tests load SDL, X11 and Mesa, whose process-lifetime allocations
  # the leak checker of the sanitizer build would report.
  # intercept_tls_get_addr=0: the sanitizer runtime of GCC 12 takes a
  # dynamically loaded module's thread-local block that starts 16 bytes into
  # a page for an old glibc block and reads its "header" from the 16 bytes
  # before it, which under our malloc are the allocator's own chunk header.
  # The exit-time leak check then scans a range that starts at a small
  # number and faults ("Tracer caught signal 11"), in whichever program Mesa's
  # modules got such a block (it depends on allocation order, so it came and
  # went with machine load). Without the interception those blocks are still
  # scanned: they are allocations of the dynamic loader, which the checker
  # treats as reachable and walks.
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:intercept_tls_get_addr=0"
               PROCESSORS ${T_PROCESSORS})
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

# Built-in BIOS backends: every translated BIOS registers its backend name
# here; korvantel_write_builtin_backends() then writes the list the backend
# registry seeds itself from (<build>/generated/psx_builtin_backends.cpp,
# build output like the translations themselves).
function(korvantel_builtin_bios_backend name)
  set_property(GLOBAL APPEND PROPERTY KORVANTEL_BUILTIN_BIOS_BACKENDS ${name})
endfunction()

function(korvantel_write_builtin_backends)
  get_property(_names GLOBAL PROPERTY KORVANTEL_BUILTIN_BIOS_BACKENDS)
  list(LENGTH _names _n)
  set(_decls "")
  set(_refs "")
  set(_tables "")
  foreach(name IN LISTS _names)
    string(APPEND _decls "extern const PsxBiosBackend ${name}_backend;\nextern const PsxBiosDispatchTable ${name}_dispatch;\n")
    string(APPEND _refs "&${name}_backend, ")
    string(APPEND _tables "&${name}_dispatch, ")
  endforeach()
  if(_n EQUAL 0)
    set(_array "const PsxBiosBackend *const psx_bios_builtin_registry[1] = {nullptr};\nconst PsxBiosDispatchTable *const psx_bios_builtin_tables[1] = {nullptr};")
  else()
    set(_array "const PsxBiosBackend *const psx_bios_builtin_registry[${_n}] = {${_refs}};\nconst PsxBiosDispatchTable *const psx_bios_builtin_tables[${_n}] = {${_tables}};")
  endif()
  set(_out ${CMAKE_BINARY_DIR}/generated/psx_builtin_backends.cpp)
  file(CONFIGURE OUTPUT ${_out} CONTENT
"// Written by the build: the BIOS backends translated into this program.
#include \"runtime/psx_bios_backend.h\"
#include \"runtime/psx_dispatch.h\"

@_decls@
@_array@
const uint32_t psx_bios_builtin_registry_count = @_n@;
" @ONLY)
  target_sources(kv_generated PRIVATE ${_out})
endfunction()
