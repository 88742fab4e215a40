# Writes the generated-code hash header: a SHA-256 over the translated code
# the program links (every generated source's name and content hash, folder
# by folder), so that machine states and shard caches made by one build of
# the translated code are told apart from another's. Its leading 32 bits
# are the constant.
#   cmake -DDIRS=<gen-dir>[;<gen-dir>...] -DOUTPUT=<header> -P GeneratedCodeHash.cmake
# The header is only rewritten when the hash changes.
set(_list "")
foreach(dir IN LISTS DIRS)
  file(GLOB _files RELATIVE ${dir} ${dir}/*.cpp ${dir}/*.h)
  list(SORT _files)
  get_filename_component(_name ${dir} NAME)
  foreach(f IN LISTS _files)
    file(SHA256 ${dir}/${f} _h)
    string(APPEND _list "${_name}/${f}:${_h}\n")
  endforeach()
endforeach()
string(SHA256 _hash "${_list}")
string(SUBSTRING ${_hash} 0 8 _constant)
set(_text "// Generated at build time by cmake/GeneratedCodeHash.cmake; do not edit.
#pragma once
// Leading 32 bits of a SHA-256 over the translated code's generated sources.
#define KORVANTEL_CODEGEN_HASH 0x${_constant}u
")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} _old)
  if(_old STREQUAL _text)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${_text}")
