# Ahead-of-time translation of guest binaries (tools/codegen).
#
#   psx_codegen(<target> (EXE file | ROM file) [ELF elf-file] [NAME prefix]
#               [NAMESPACE ns] [FILES n] [SEEDS hex...] [LONGJMP hex...]
#               [MODEL token] [KERNEL ram:romoff:len] [SHELL ram:romoff:len]
#               [DEPENDS targets-or-files...])
#
# Runs the code generator on the guest binary at build time and compiles its
# output into the static library <target>. The output lands in
# <current binary dir>/<target>.gen: <prefix>_decls.h, <prefix>_dispatch.cpp
# and <prefix>_full_00.cpp .. <prefix>_full_<FILES-1>.cpp. It is regenerated
# only when the binary, the ELF or the generator changes (the generator
# leaves unchanged files untouched, so the host compiler reruns only for
# files whose text changed). ELF adds the ELF's function symbols as seeds.
# KERNEL and SHELL (ROM only, hex) name code the BIOS copies to RAM and runs
# there: the kernel at physical RAM addresses, the shell at KSEG0 ones.
# FILES (default 4) sets how many files the functions are spread over. An
# input that exists when the build is configured and that no target of
# DEPENDS builds (a game's boot file) gets at least one file per 8 KiB of
# text, as the generator counts them (codegen.py --count-files), so that no
# file takes more than a few hundred MB to compile; a change to it
# configures again (bench_codegen_build and bench_codegen_game measure it).
# Link the library into a test together with korvantel_all.

set(PSX_CODEGEN_SCRIPT ${CMAKE_SOURCE_DIR}/tools/codegen/codegen.py)

# Splits DEPENDS entries into the targets among them and the files.
function(psx_split_depends out_targets out_files)
  set(_t "")
  set(_f "")
  foreach(d IN LISTS ARGN)
    if(TARGET ${d})
      list(APPEND _t ${d})
    else()
      list(APPEND _f ${d})
    endif()
  endforeach()
  set(${out_targets} ${_t} PARENT_SCOPE)
  set(${out_files} ${_f} PARENT_SCOPE)
endfunction()

function(psx_codegen target)
  cmake_parse_arguments(C "" "EXE;ROM;ELF;NAME;NAMESPACE;FILES;MODEL;KERNEL;SHELL" "SEEDS;LONGJMP;DEPENDS" ${ARGN})
  if(NOT C_EXE AND NOT C_ROM)
    message(FATAL_ERROR "psx_codegen(${target}): EXE or ROM is required")
  endif()
  if(NOT C_NAME)
    set(C_NAME ${target})
  endif()
  if(NOT C_FILES)
    set(C_FILES 4)
  endif()
  psx_split_depends(_targets _files ${C_DEPENDS})
  if(C_EXE)
    set(_input --exe ${C_EXE})
  else()
    set(_input --rom ${C_ROM})
  endif()
  list(GET _input 1 _input_file)
  if(NOT _targets AND EXISTS ${_input_file})
    execute_process(COMMAND ${Python3_EXECUTABLE} ${PSX_CODEGEN_SCRIPT} ${_input} --files ${C_FILES} --count-files
      OUTPUT_VARIABLE _count ERROR_VARIABLE _why RESULT_VARIABLE _rc OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT _rc EQUAL 0 OR NOT _count MATCHES "^[0-9]+$")
      string(STRIP "${_why}" _why)
      message(FATAL_ERROR "psx_codegen(${target}): ${_why}")
    endif()
    set(C_FILES ${_count})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_input_file})
  endif()
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.gen)
  set(_args --out ${_dir} --name ${C_NAME} --files ${C_FILES} ${_input})
  set(_deps ${PSX_CODEGEN_SCRIPT} ${_input_file})
  if(C_ELF)
    list(APPEND _args --elf ${C_ELF})
    list(APPEND _deps ${C_ELF})
  endif()
  if(C_NAMESPACE)
    list(APPEND _args --namespace ${C_NAMESPACE})
  endif()
  if(C_MODEL)
    list(APPEND _args --model ${C_MODEL})
  endif()
  if(C_KERNEL)
    list(APPEND _args --kernel ${C_KERNEL})
  endif()
  if(C_SHELL)
    list(APPEND _args --shell ${C_SHELL})
  endif()
  foreach(s IN LISTS C_SEEDS)
    list(APPEND _args --seed ${s})
  endforeach()
  foreach(s IN LISTS C_LONGJMP)
    list(APPEND _args --longjmp ${s})
  endforeach()
  list(APPEND _deps ${_files})

  set(_outputs ${_dir}/${C_NAME}_decls.h ${_dir}/${C_NAME}_dispatch.cpp)
  set(_sources ${_dir}/${C_NAME}_dispatch.cpp)
  math(EXPR _last "${C_FILES} - 1")
  foreach(k RANGE ${_last})
    if(k LESS 10)
      set(k 0${k})
    endif()
    list(APPEND _outputs ${_dir}/${C_NAME}_full_${k}.cpp)
    list(APPEND _sources ${_dir}/${C_NAME}_full_${k}.cpp)
  endforeach()
  # A stamp is the command's output so that unchanged generated files keep
  # their time stamps (and are not recompiled).
  set(_stamp ${_dir}/${C_NAME}.stamp)
  add_custom_command(OUTPUT ${_stamp}
    BYPRODUCTS ${_outputs}
    COMMAND ${Python3_EXECUTABLE} ${PSX_CODEGEN_SCRIPT} ${_args}
    COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
    DEPENDS ${_deps} ${_targets}
    COMMENT "Codegen: translating ${C_NAME}"
    VERBATIM COMMAND_EXPAND_LISTS)
  add_custom_target(${target}_gen DEPENDS ${_stamp})
  if(_targets)
    add_dependencies(${target}_gen ${_targets})
  endif()
  add_library(${target} STATIC ${_sources})
  add_dependencies(${target} ${target}_gen)
  target_include_directories(${target} PUBLIC ${_dir} ${CMAKE_SOURCE_DIR})
  if(KORVANTEL_SHARED_CORE)
    # The executable links the program's code itself, the shared library or
    # (after this library) the static ones: a link to the shared one here
    # would give a static executable both.
    target_include_directories(${target} PUBLIC ${CMAKE_BINARY_DIR}/include)
  else()
    target_link_libraries(${target} PUBLIC korvantel_all)
  endif()
  target_compile_options(${target} PRIVATE -Wno-unused-label -Wno-unused-parameter)
endfunction()

# The code generator's identity, a 32-bit value taken from its sources at
# configure time (a change to them configures again). A BIOS module must
# report the same value as the program that loads it.
file(GLOB_RECURSE _psx_codegen_sources LIST_DIRECTORIES false
  ${CMAKE_SOURCE_DIR}/tools/codegen/*.py ${CMAKE_SOURCE_DIR}/tools/codegen/runtime/*)
list(SORT _psx_codegen_sources)
set(_psx_codegen_digests "")
foreach(_f IN LISTS _psx_codegen_sources)
  file(SHA256 ${_f} _h)
  string(APPEND _psx_codegen_digests "${_h}")
endforeach()
string(SHA256 _psx_codegen_all "${_psx_codegen_digests}")
string(SUBSTRING "${_psx_codegen_all}" 0 8 PSX_CODEGEN_HASH)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_psx_codegen_sources})
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/include/psx_codegen_hash.h
  CONTENT "// Generated at configure time from tools/codegen: do not edit.\n#pragma once\n#define PSX_CODEGEN_HASH 0x${PSX_CODEGEN_HASH}u\n")

# psx_game_runner(<target> GUEST <name>): psxrun built around the test guest
# <name>'s own translation (tests/guest/<name>) in place of the demo's, as
# Generate translates a chosen disc's program, so that the guest's code runs
# translated under psxrun. The executable lands in the current binary folder.
function(psx_game_runner target)
  cmake_parse_arguments(R "" "GUEST" "" ${ARGN})
  set(_g ${CMAKE_BINARY_DIR}/guest/${R_GUEST}/${R_GUEST})
  psx_codegen(${target}_game EXE ${_g}.exe ELF ${_g}.elf NAME demo NAMESPACE kvg_demo FILES 1
    DEPENDS guest_${R_GUEST})
  add_executable(${target} ${CMAKE_SOURCE_DIR}/tools/psxrun/main.cpp ${CMAKE_SOURCE_DIR}/tools/psxrun/minimal_backend.cpp
    ${CMAKE_SOURCE_DIR}/tools/psxrun/outputs.cpp)
  target_link_libraries(${target} PRIVATE korvantel_all ${target}_game)
  add_dependencies(${target} korvantel_build_identity)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
