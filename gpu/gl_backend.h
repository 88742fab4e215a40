// OpenGL renderer: the operation table it offers the renderer interface.
#pragma once

struct gr_backend_table;

// The render-thread table while the render thread runs, else the table that
// draws on the calling thread (gpu/gl/gl_backend.cpp).
const gr_backend_table* gl_backend_get();
