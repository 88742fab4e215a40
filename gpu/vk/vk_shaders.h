// Vulkan renderer: the eleven shader modules, SPIR-V 1.3 word arrays compiled
// at build time from the GLSL under gpu/vk/shaders (one entry point "main").
#pragma once

#include <cstddef>
#include <cstdint>

#define KV_VK_SHADER_ARRAYS(X) \
    X(spv_geo_vert)            \
    X(spv_geo_frag)            \
    X(spv_line_vert)           \
    X(spv_line_frag)           \
    X(spv_geo_tex_vert)        \
    X(spv_geo_tex_frag)        \
    X(spv_blit_vert)           \
    X(spv_blit_frag)           \
    X(spv_pack_comp)           \
    X(spv_present_vert)        \
    X(spv_present_frag)

#define KV_VK_DECLARE_SHADER(name) \
    extern const uint32_t name[];  \
    extern const size_t name##_size;  // bytes
KV_VK_SHADER_ARRAYS(KV_VK_DECLARE_SHADER)
#undef KV_VK_DECLARE_SHADER
