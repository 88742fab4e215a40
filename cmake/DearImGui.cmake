# Dear ImGui 1.86, built here from Debian's own source package (fetched by
# scripts/setup-deps) with 32-bit characters: the emoji glyphs use code
# points above U+FFFF. The library keeps Debian's configuration (stb_truetype
# and stb_rect_pack from Debian's stb) and takes the two back ends the
# launcher uses, SDL2 and OpenGL 3.
#
# Every target that includes imgui.h links kv_imgui, which carries
# IMGUI_USE_WCHAR32 to it: a file compiled with 16-bit characters against
# this library would disagree with it about the layout of its structures.
set(KORVANTEL_IMGUI_SOURCE_DIR "/usr/local/src/imgui-1.86+ds-1" CACHE PATH
  "Unpacked source package of Dear ImGui 1.86 (scripts/setup-deps fetches it)")
if(NOT EXISTS "${KORVANTEL_IMGUI_SOURCE_DIR}/imgui.h")
  message(FATAL_ERROR "Dear ImGui source not found in ${KORVANTEL_IMGUI_SOURCE_DIR}: run scripts/setup-deps")
endif()
file(STRINGS "${KORVANTEL_IMGUI_SOURCE_DIR}/imgui.h" _kv_imgui_version REGEX "^#define IMGUI_VERSION_NUM ")
if(NOT _kv_imgui_version MATCHES " 18600$")
  message(FATAL_ERROR "${KORVANTEL_IMGUI_SOURCE_DIR} is not Dear ImGui 1.86 (${_kv_imgui_version})")
endif()

set(_d ${KORVANTEL_IMGUI_SOURCE_DIR})
# 1.86's OpenGL loader declares its table of function pointers one entry
# short of the 54 functions it loads and stores (the stores stay inside the
# union, whose other member has all 54, but the last index is out of the
# array's bounds and the sanitizer build stops there). The back end is
# compiled from a copy in the build tree whose table has its real length.
set(_fixed_backends ${CMAKE_BINARY_DIR}/imgui/backends)
file(READ ${_d}/backends/imgui_impl_opengl3_loader.h _loader)
string(REPLACE "GL3WglProc ptr[53];" "GL3WglProc ptr[54];" _loader_fixed "${_loader}")
if(_loader_fixed STREQUAL _loader)
  message(FATAL_ERROR "imgui_impl_opengl3_loader.h: the pointer table to correct was not found")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/imgui/loader.h.in "${_loader_fixed}")
configure_file(${CMAKE_BINARY_DIR}/imgui/loader.h.in ${_fixed_backends}/imgui_impl_opengl3_loader.h COPYONLY)
configure_file(${_d}/backends/imgui_impl_opengl3.cpp ${_fixed_backends}/imgui_impl_opengl3.cpp COPYONLY)
configure_file(${_d}/backends/imgui_impl_opengl3.h ${_fixed_backends}/imgui_impl_opengl3.h COPYONLY)
add_library(kv_imgui STATIC
  ${_d}/imgui.cpp ${_d}/imgui_draw.cpp ${_d}/imgui_tables.cpp ${_d}/imgui_widgets.cpp
  ${_d}/backends/imgui_impl_sdl.cpp ${_fixed_backends}/imgui_impl_opengl3.cpp)
# <imgui.h> and <backends/imgui_impl_*.h>, as Debian's package installs them.
target_include_directories(kv_imgui SYSTEM PUBLIC ${_d})
target_compile_definitions(kv_imgui PUBLIC IMGUI_USE_WCHAR32)
target_compile_definitions(kv_imgui PRIVATE
  IMGUI_DISABLE_STB_RECT_PACK_IMPLEMENTATION "IMGUI_STB_RECT_PACK_FILENAME=<stb/stb_rect_pack.h>"
  IMGUI_DISABLE_STB_TRUETYPE_IMPLEMENTATION "IMGUI_STB_TRUETYPE_FILENAME=<stb/stb_truetype.h>")
# The library's own code is not held to this project's warnings.
target_compile_options(kv_imgui PRIVATE -w)
target_link_libraries(kv_imgui PUBLIC SDL2::SDL2 PkgConfig::KV_STB ${CMAKE_DL_LIBS})
unset(_d)
unset(_fixed_backends)
unset(_loader)
unset(_loader_fixed)
