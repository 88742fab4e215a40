# Writes the build identity header: a SHA-256 over the program's sources
# (every source file's path and content hash), so that two builds of the
# same sources carry the same identity and any change gives a new one.
#   cmake -DSOURCE_DIR=<root> -DOUTPUT=<header> -P BuildIdentity.cmake
# The header is only rewritten when the identity changes.
set(_folders platform runtime machine gpu render widescreen audio textures disc config host state overlay mods diag
             launcher online bios demo tools/codegen cmake)
set(_list "")
foreach(folder IN LISTS _folders)
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/${folder})
    continue()
  endif()
  file(GLOB_RECURSE _files RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.c
    ${SOURCE_DIR}/${folder}/*.S ${SOURCE_DIR}/${folder}/*.py ${SOURCE_DIR}/${folder}/*.ld
    ${SOURCE_DIR}/${folder}/*.cmake ${SOURCE_DIR}/${folder}/CMakeLists.txt)
  list(SORT _files)
  foreach(f IN LISTS _files)
    file(SHA256 ${SOURCE_DIR}/${f} _h)
    string(APPEND _list "${f}:${_h}\n")
  endforeach()
endforeach()
file(SHA256 ${SOURCE_DIR}/CMakeLists.txt _h)
string(APPEND _list "CMakeLists.txt:${_h}\n")
string(SHA256 _identity "${_list}")
string(SUBSTRING ${_identity} 0 8 _constant)
set(_text "// Generated at build time by cmake/BuildIdentity.cmake; do not edit.
#pragma once
// SHA-256 over the program's sources, 64 lower-case hex digits.
#define KORVANTEL_BUILD_IDENTITY \"${_identity}\"
// Its leading 32 bits.
#define KORVANTEL_BUILD_CONSTANT 0x${_constant}u
")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} _old)
  if(_old STREQUAL _text)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${_text}")
