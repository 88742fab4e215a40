# The Vulkan renderer's shader modules: GLSL under gpu/vk/shaders compiled
# at build time to SPIR-V 1.3 (Vulkan 1.1) word arrays, one header each in
# <build>/include/gpu/vk/, which gpu/vk/vk_shaders.cpp embeds.
find_program(KV_GLSLANG glslangValidator REQUIRED)

# file under gpu/vk/shaders -> array name
set(KV_VK_SHADERS
  "geo.vert=spv_geo_vert"
  "geo.frag=spv_geo_frag"
  "line.vert=spv_line_vert"
  "line.frag=spv_line_frag"
  "geo_tex.vert=spv_geo_tex_vert"
  "geo_tex.frag=spv_geo_tex_frag"
  "blit.vert=spv_blit_vert"
  "blit.frag=spv_blit_frag"
  "pack.comp=spv_pack_comp"
  "present.vert=spv_present_vert"
  "present.frag=spv_present_frag")

function(korvantel_vulkan_shaders target)
  set(_outs)
  # Pieces the shaders include.
  file(GLOB _includes ${CMAKE_SOURCE_DIR}/gpu/vk/shaders/*.glsl)
  foreach(entry IN LISTS KV_VK_SHADERS)
    string(REPLACE "=" ";" _pair "${entry}")
    list(GET _pair 0 _file)
    list(GET _pair 1 _name)
    set(_src ${CMAKE_SOURCE_DIR}/gpu/vk/shaders/${_file})
    set(_out ${CMAKE_BINARY_DIR}/include/gpu/vk/${_name}.h)
    add_custom_command(OUTPUT ${_out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/include/gpu/vk
      COMMAND ${KV_GLSLANG} --quiet --target-env vulkan1.1 --vn ${_name} -o ${_out} ${_src}
      DEPENDS ${_src} ${_includes}
      COMMENT "SPIR-V ${_file}"
      VERBATIM)
    list(APPEND _outs ${_out})
  endforeach()
  add_custom_target(kv_vk_shaders DEPENDS ${_outs})
  add_dependencies(${target} kv_vk_shaders)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/gpu/vk/vk_shaders.cpp PROPERTIES OBJECT_DEPENDS "${_outs}")
endfunction()
