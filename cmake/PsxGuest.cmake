# Guest (console) programs: C and assembly built with the MIPS cross compiler
# for the R3000, linked with our own linker scripts and runtime, and packed
# into flat binaries, PS-X EXEs, ROM images and disc images.
#
#   psx_guest_exe(NAME SOURCES ... [ADDR 0x80010000] [ENTRY _start] [CFLAGS ...]
#                 [INCLUDES dirs...] [NOCRT] [LDSCRIPT file] [DEPENDS ...])
#       target guest_<NAME>: <NAME>.elf, <NAME>.bin (flat) and <NAME>.exe
#       (PS-X EXE) in the current binary directory. The runtime's _start
#       (clears .bss, sets sp/gp, calls main, returns) comes first unless
#       NOCRT is given, in which case the sources provide the entry symbol.
#   psx_guest_flat(NAME SOURCES ... ADDR addr [ENTRY sym] [CFLAGS ...]
#                  [INCLUDES ...] [CRT] [LDSCRIPT file] [DEPENDS ...])
#       target guest_<NAME>: <NAME>.elf and <NAME>.bin only. Meant for code
#       snippets that tests load and start at ADDR, so no start code is
#       linked unless CRT is given; the first source's first .text is at ADDR.
#   psx_guest_rom(NAME SOURCES ... [ENTRY sym] [DATA_ADDR addr] [CFLAGS ...]
#                 [INCLUDES ...] [NOCRT] [LDSCRIPT file] [DEPENDS ...])
#       target guest_<NAME>: <NAME>.elf and <NAME>.bin, a 524,288-byte image
#       linked at 0xBFC00000. Code in section .text.reset is placed first
#       (the reset vector). Without NOCRT the runtime's ROM start code is the
#       reset entry: it copies .data to RAM at DATA_ADDR (default
#       0xA0010000), clears .bss and calls main.
#   psx_guest_disc(NAME EXE exe-file [FILES host-files...] [AUDIO pcm-files...]
#                  [VOLUME id] [BOOT_NAME name] [CUE extra-sheets...] [DEPENDS ...])
#       target guest_<NAME>: <NAME>.cue + <NAME>.bin, a raw Mode 2 disc image
#       whose root holds the EXE as PSX.EXE (or BOOT_NAME, e.g. SLUS_907.41),
#       a SYSTEM.CNF that boots it and the FILES (by their file
#       names), followed by one CD-DA track per AUDIO file (raw 16-bit
#       stereo PCM, 44.1 kHz). CUE names further sheets (file names in the
#       same folder) that describe the same image.
#
# Compiled with: -march=r3000 -mno-abicalls -fno-pic -G0 -msoft-float
# -nostdlib -static -fno-jump-tables (MIPS I code), freestanding, with the
# compiler's own headers and the runtime's include directory only. Debian's
# cross libgcc is not linked (it is MIPS32r2); the runtime library supplies
# the 64-bit helpers and memcpy/memset/strlen. Default optimisation -O2
# (a CFLAGS -O option given later wins).

find_program(PSX_GUEST_CC mipsel-linux-gnu-gcc)
find_program(PSX_GUEST_AR mipsel-linux-gnu-ar)
find_program(PSX_GUEST_OBJCOPY mipsel-linux-gnu-objcopy)
find_program(PSX_GUEST_OBJDUMP mipsel-linux-gnu-objdump)
find_program(PSX_GUEST_READELF mipsel-linux-gnu-readelf)

if(NOT PSX_GUEST_CC OR NOT PSX_GUEST_AR OR NOT PSX_GUEST_OBJCOPY)
  message(FATAL_ERROR "The MIPS cross tool chain (gcc-mipsel-linux-gnu, "
    "binutils-mipsel-linux-gnu) is missing; run scripts/setup-deps.")
endif()

set(PSX_GUEST_RUNTIME_DIR ${CMAKE_SOURCE_DIR}/tests/guest/runtime)
set(PSX_GUEST_MKEXE ${CMAKE_SOURCE_DIR}/tools/mkexe/mkexe.py)
set(PSX_GUEST_MKDISC ${CMAKE_SOURCE_DIR}/tools/mkdisc/mkdisc.py)
set(PSX_GUEST_RUNTIME_OUT ${CMAKE_BINARY_DIR}/guest-runtime)

execute_process(COMMAND ${PSX_GUEST_CC} -print-file-name=include
  OUTPUT_VARIABLE _psx_cc_include OUTPUT_STRIP_TRAILING_WHITESPACE)

set(PSX_GUEST_FLAGS
  -march=r3000 -mno-abicalls -fno-pic -G0 -msoft-float -nostdlib -static
  -fno-jump-tables -ffreestanding -fno-stack-protector -nostdinc
  -isystem ${_psx_cc_include} -isystem ${PSX_GUEST_RUNTIME_DIR}/include)
set(PSX_GUEST_LINK_FLAGS
  -Wl,--build-id=none -Wl,--no-warn-rwx-segments)

# _psx_guest_compile(<out-var> <objdir> <sources> <cflags> <includes>)
# One custom command per source; header dependencies through depfiles.
function(_psx_guest_compile out objdir sources cflags includes)
  set(_objs)
  set(_incs)
  foreach(inc IN LISTS includes)
    get_filename_component(inc ${inc} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND _incs -I${inc})
  endforeach()
  foreach(src IN LISTS sources)
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(_base ${src} NAME)
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${src})
    set(_obj ${objdir}/${_base}.o)
    if(_obj IN_LIST _objs)
      message(FATAL_ERROR "guest sources with the same file name: ${_base}")
    endif()
    add_custom_command(OUTPUT ${_obj}
      COMMAND ${PSX_GUEST_CC} ${PSX_GUEST_FLAGS} -O2 -Wall -Wextra ${cflags} ${_incs}
              -MD -MF ${_obj}.d -c ${src} -o ${_obj}
      DEPENDS ${src}
      DEPFILE ${_obj}.d
      COMMENT "Guest: compiling ${_rel}"
      VERBATIM COMMAND_EXPAND_LISTS)
    list(APPEND _objs ${_obj})
  endforeach()
  set(${out} ${_objs} PARENT_SCOPE)
endfunction()

# The runtime, built once in the top-level directory so that every guest
# target may use it.
set(_psx_rt_objdir ${PSX_GUEST_RUNTIME_OUT}/obj)
_psx_guest_compile(_psx_rt_objs ${_psx_rt_objdir}
  "${PSX_GUEST_RUNTIME_DIR}/string.c;${PSX_GUEST_RUNTIME_DIR}/int64.c" "" "")
_psx_guest_compile(_psx_rt_crt ${_psx_rt_objdir}
  "${PSX_GUEST_RUNTIME_DIR}/crt0.S;${PSX_GUEST_RUNTIME_DIR}/crt0_rom.S" "" "")
set(PSX_GUEST_RUNTIME_LIB ${PSX_GUEST_RUNTIME_OUT}/libpsxrt.a)
set(PSX_GUEST_CRT0 ${_psx_rt_objdir}/crt0.S.o)
set(PSX_GUEST_CRT0_ROM ${_psx_rt_objdir}/crt0_rom.S.o)
add_custom_command(OUTPUT ${PSX_GUEST_RUNTIME_LIB}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${PSX_GUEST_RUNTIME_LIB}
  COMMAND ${PSX_GUEST_AR} rcs ${PSX_GUEST_RUNTIME_LIB} ${_psx_rt_objs}
  DEPENDS ${_psx_rt_objs}
  COMMENT "Guest: runtime library"
  VERBATIM)
add_custom_target(psx_guest_runtime ALL
  DEPENDS ${PSX_GUEST_RUNTIME_LIB} ${_psx_rt_crt})

# _psx_guest_link(NAME KIND ...): shared body of exe / flat / rom.
function(_psx_guest_link name kind)
  cmake_parse_arguments(G "NOCRT;CRT" "ADDR;ENTRY;LDSCRIPT;DATA_ADDR"
    "SOURCES;CFLAGS;INCLUDES;DEPENDS" ${ARGN})
  if(NOT G_SOURCES)
    message(FATAL_ERROR "psx_guest_${kind}(${name}): no SOURCES")
  endif()
  if(NOT G_ENTRY)
    set(G_ENTRY _start)
  endif()
  set(_dir ${CMAKE_CURRENT_BINARY_DIR})
  set(_elf ${_dir}/${name}.elf)
  set(_bin ${_dir}/${name}.bin)
  _psx_guest_compile(_objs ${_dir}/${name}.guest "${G_SOURCES}" "${G_CFLAGS}" "${G_INCLUDES}")

  set(_crt)
  set(_ldflags)
  if(kind STREQUAL "rom")
    set(_script ${PSX_GUEST_RUNTIME_DIR}/psx_rom.ld)
    if(NOT G_NOCRT)
      set(_crt ${PSX_GUEST_CRT0_ROM})
    endif()
    if(G_DATA_ADDR)
      list(APPEND _ldflags -Wl,--defsym=__psx_data_addr=${G_DATA_ADDR})
    endif()
  else()
    set(_script ${PSX_GUEST_RUNTIME_DIR}/psx_ram.ld)
    if(NOT G_ADDR)
      if(kind STREQUAL "flat")
        message(FATAL_ERROR "psx_guest_flat(${name}): ADDR is required")
      endif()
      set(G_ADDR 0x80010000)
    endif()
    list(APPEND _ldflags -Wl,--defsym=__psx_load_addr=${G_ADDR})
    if((kind STREQUAL "exe" AND NOT G_NOCRT) OR (kind STREQUAL "flat" AND G_CRT))
      set(_crt ${PSX_GUEST_CRT0})
    endif()
  endif()
  if(G_LDSCRIPT)
    get_filename_component(_script ${G_LDSCRIPT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()

  set(_outputs ${_elf} ${_bin})
  set(_post)
  if(kind STREQUAL "rom")
    # Code, constants, the ROM copy of code run from RAM (.kernel, when the
    # linker script has one) and of .data, padded with 0xFF to 512 KiB.
    list(APPEND _post COMMAND ${PSX_GUEST_OBJCOPY} -O binary
      --only-section=.text --only-section=.rodata --only-section=.kernel --only-section=.data
      --gap-fill=0xFF ${_elf} ${_bin}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/mkexe/padrom.py ${_bin} 524288)
  else()
    list(APPEND _post COMMAND ${PSX_GUEST_OBJCOPY} -O binary
      --only-section=.text --only-section=.rodata --only-section=.data ${_elf} ${_bin})
  endif()
  if(kind STREQUAL "exe")
    list(APPEND _outputs ${_dir}/${name}.exe)
    list(APPEND _post COMMAND ${Python3_EXECUTABLE} ${PSX_GUEST_MKEXE} ${_elf} -o ${_dir}/${name}.exe)
  endif()

  add_custom_command(OUTPUT ${_outputs}
    BYPRODUCTS ${_dir}/${name}.map
    COMMAND ${PSX_GUEST_CC} ${PSX_GUEST_FLAGS} ${PSX_GUEST_LINK_FLAGS}
            -T ${_script} -Wl,-e,${G_ENTRY} ${_ldflags} -Wl,-Map=${_dir}/${name}.map
            -o ${_elf} ${_crt} ${_objs} ${PSX_GUEST_RUNTIME_LIB}
    ${_post}
    DEPENDS ${_objs} ${_crt} ${PSX_GUEST_RUNTIME_LIB} ${_script} ${PSX_GUEST_MKEXE}
            ${CMAKE_SOURCE_DIR}/tools/mkexe/padrom.py psx_guest_runtime ${G_DEPENDS}
    COMMENT "Guest: linking ${name}"
    VERBATIM COMMAND_EXPAND_LISTS)
  add_custom_target(guest_${name} ALL DEPENDS ${_outputs})
  add_dependencies(guest_${name} psx_guest_runtime)
  if(kind STREQUAL "exe")
    set_property(GLOBAL APPEND PROPERTY PSX_GUEST_EXE_MAP "${_dir}/${name}.exe=guest_${name}")
  endif()
endfunction()

function(psx_guest_exe name)
  _psx_guest_link(${name} exe ${ARGN})
endfunction()

function(psx_guest_flat name)
  _psx_guest_link(${name} flat ${ARGN})
endfunction()

function(psx_guest_rom name)
  _psx_guest_link(${name} rom ${ARGN})
endfunction()

function(psx_guest_disc name)
  cmake_parse_arguments(D "" "EXE;VOLUME;BOOT_NAME" "FILES;AUDIO;CUE;DEPENDS" ${ARGN})
  if(NOT D_EXE)
    message(FATAL_ERROR "psx_guest_disc(${name}): EXE is required")
  endif()
  get_filename_component(D_EXE ${D_EXE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  if(NOT D_VOLUME)
    string(TOUPPER ${name} D_VOLUME)
  endif()
  set(_dir ${CMAKE_CURRENT_BINARY_DIR})
  set(_args --boot ${D_EXE} --volume ${D_VOLUME})
  if(D_BOOT_NAME)
    list(APPEND _args --boot-name ${D_BOOT_NAME})
  endif()
  set(_deps ${D_EXE})
  foreach(f IN LISTS D_FILES)
    get_filename_component(f ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND _args --file ${f})
    list(APPEND _deps ${f})
  endforeach()
  foreach(f IN LISTS D_AUDIO)
    get_filename_component(f ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND _args --audio ${f})
    list(APPEND _deps ${f})
  endforeach()
  set(_cues ${_dir}/${name}.cue)
  foreach(c IN LISTS D_CUE)
    list(APPEND _cues ${_dir}/${c})
  endforeach()
  foreach(c IN LISTS _cues)
    list(APPEND _args --cue ${c})
  endforeach()
  add_custom_command(OUTPUT ${_dir}/${name}.bin ${_cues}
    COMMAND ${Python3_EXECUTABLE} ${PSX_GUEST_MKDISC} ${_args} -o ${_dir}/${name}.bin
    DEPENDS ${_deps} ${PSX_GUEST_MKDISC} ${D_DEPENDS}
    COMMENT "Guest: disc image ${name}"
    VERBATIM COMMAND_EXPAND_LISTS)
  add_custom_target(guest_${name} ALL DEPENDS ${_dir}/${name}.bin ${_cues})
  # The disc depends on the target that builds its EXE when that is ours.
  get_property(_map GLOBAL PROPERTY PSX_GUEST_EXE_MAP)
  foreach(entry IN LISTS _map)
    if(entry MATCHES "^(.*)=([^=]*)$" AND CMAKE_MATCH_1 STREQUAL D_EXE)
      add_dependencies(guest_${name} ${CMAKE_MATCH_2})
    endif()
  endforeach()
  foreach(dep IN LISTS D_DEPENDS)
    if(TARGET ${dep})
      add_dependencies(guest_${name} ${dep})
    endif()
  endforeach()
endfunction()
