// Vulkan renderer: the operation table it offers the renderer interface.
#pragma once

struct gr_backend_table;

// Null in a build without the Vulkan renderer.
const gr_backend_table* vk_backend_get();
