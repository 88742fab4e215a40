// Vulkan renderer: embeds the SPIR-V words the build produced.
#include "gpu/vk/vk_shaders.h"

#include "gpu/vk/spv_blit_frag.h"
#include "gpu/vk/spv_blit_vert.h"
#include "gpu/vk/spv_geo_frag.h"
#include "gpu/vk/spv_geo_tex_frag.h"
#include "gpu/vk/spv_geo_tex_vert.h"
#include "gpu/vk/spv_geo_vert.h"
#include "gpu/vk/spv_line_frag.h"
#include "gpu/vk/spv_line_vert.h"
#include "gpu/vk/spv_pack_comp.h"
#include "gpu/vk/spv_present_frag.h"
#include "gpu/vk/spv_present_vert.h"

// Sizes each SPIR-V array here because sizeof needs the complete array type, which the shared
// header's unsized extern declarations lack. The result counts bytes: 100 words give 400.
#define KV_VK_DEFINE_SIZE(name) const size_t name##_size = sizeof(name);
KV_VK_SHADER_ARRAYS(KV_VK_DEFINE_SIZE)
#undef KV_VK_DEFINE_SIZE
