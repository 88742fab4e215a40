// OpenGL renderer: the entry points loaded at context creation (defined in
// gl_context.cpp) and the gl* names mapped to them, for the renderer's files.
#pragma once

#include <GL/glcorearb.h>

// Entry points loaded at context creation: X(type, name, required).
#define KV_GL_FUNCS(X)                                                                          \
    X(PFNGLGETSTRINGPROC, glGetString, 1)                                                       \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv, 1)                                                   \
    X(PFNGLGETERRORPROC, glGetError, 1)                                                         \
    X(PFNGLENABLEPROC, glEnable, 1)                                                             \
    X(PFNGLDISABLEPROC, glDisable, 1)                                                           \
    X(PFNGLVIEWPORTPROC, glViewport, 1)                                                         \
    X(PFNGLSCISSORPROC, glScissor, 1)                                                           \
    X(PFNGLCLEARCOLORPROC, glClearColor, 1)                                                     \
    X(PFNGLCLEARSTENCILPROC, glClearStencil, 1)                                                 \
    X(PFNGLCLEARDEPTHPROC, glClearDepth, 1)                                                     \
    X(PFNGLCLEARPROC, glClear, 1)                                                               \
    X(PFNGLSTENCILMASKPROC, glStencilMask, 1)                                                   \
    X(PFNGLSTENCILFUNCPROC, glStencilFunc, 1)                                                   \
    X(PFNGLSTENCILOPPROC, glStencilOp, 1)                                                       \
    X(PFNGLCOLORMASKPROC, glColorMask, 1)                                                       \
    X(PFNGLDEPTHFUNCPROC, glDepthFunc, 1)                                                       \
    X(PFNGLDEPTHMASKPROC, glDepthMask, 1)                                                       \
    X(PFNGLDRAWARRAYSPROC, glDrawArrays, 1)                                                     \
    X(PFNGLGENTEXTURESPROC, glGenTextures, 1)                                                   \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures, 1)                                             \
    X(PFNGLBINDTEXTUREPROC, glBindTexture, 1)                                                   \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri, 1)                                               \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D, 1)                                                     \
    X(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D, 1)                                               \
    X(PFNGLPIXELSTOREIPROC, glPixelStorei, 1)                                                   \
    X(PFNGLREADPIXELSPROC, glReadPixels, 1)                                                     \
    X(PFNGLFINISHPROC, glFinish, 1)                                                             \
    X(PFNGLLINEWIDTHPROC, glLineWidth, 1)                                                       \
    X(PFNGLCREATESHADERPROC, glCreateShader, 1)                                                 \
    X(PFNGLSHADERSOURCEPROC, glShaderSource, 1)                                                 \
    X(PFNGLCOMPILESHADERPROC, glCompileShader, 1)                                               \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv, 1)                                                   \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog, 1)                                         \
    X(PFNGLDELETESHADERPROC, glDeleteShader, 1)                                                 \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram, 1)                                               \
    X(PFNGLATTACHSHADERPROC, glAttachShader, 1)                                                 \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram, 1)                                                   \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv, 1)                                                 \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog, 1)                                       \
    X(PFNGLUSEPROGRAMPROC, glUseProgram, 1)                                                     \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation, 1)                                     \
    X(PFNGLUNIFORM1IPROC, glUniform1i, 1)                                                       \
    X(PFNGLUNIFORM1FPROC, glUniform1f, 1)                                                       \
    X(PFNGLUNIFORM2IPROC, glUniform2i, 1)                                                       \
    X(PFNGLUNIFORM4IPROC, glUniform4i, 1)                                                       \
    X(PFNGLUNIFORM2FPROC, glUniform2f, 1)                                                       \
    X(PFNGLUNIFORM4FPROC, glUniform4f, 1)                                                       \
    X(PFNGLUNIFORM4FVPROC, glUniform4fv, 1)                                                     \
    X(PFNGLBLENDCOLORPROC, glBlendColor, 1)                                                     \
    X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate, 1)                                       \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate, 1)                               \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays, 1)                                           \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray, 1)                                           \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture, 1)                                               \
    X(PFNGLGENBUFFERSPROC, glGenBuffers, 1)                                                     \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers, 1)                                               \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays, 1)                                     \
    X(PFNGLBINDBUFFERPROC, glBindBuffer, 1)                                                     \
    X(PFNGLBUFFERDATAPROC, glBufferData, 1)                                                     \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer, 1)                                   \
    X(PFNGLVERTEXATTRIBIPOINTERPROC, glVertexAttribIPointer, 1)                                 \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray, 1)                           \
    X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, glBindFragDataLocationIndexed, 1)                   \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers, 1)                                           \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer, 1)                                           \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers, 1)                                     \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D, 1)                                 \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus, 1)                             \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer, 1)                                           \
    X(PFNGLCLEARBUFFERUIVPROC, glClearBufferuiv, 1)                                             \
    X(PFNGLCOPYTEXSUBIMAGE2DPROC, glCopyTexSubImage2D, 1)                                       \
    X(PFNGLREADBUFFERPROC, glReadBuffer, 1)                                                     \
    X(PFNGLISENABLEDPROC, glIsEnabled, 1)                                                       \
    X(PFNGLGETBOOLEANVPROC, glGetBooleanv, 1)                                                   \
    X(PFNGLGETTEXPARAMETERIVPROC, glGetTexParameteriv, 1)                                       \
    X(PFNGLFLUSHPROC, glFlush, 1)                                                               \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers, 1)                                         \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers, 1)                                   \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer, 1)                                         \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage, 1)                                   \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer, 1)                           \
    X(PFNGLGENQUERIESPROC, glGenQueries, 0)                                                     \
    X(PFNGLBEGINQUERYPROC, glBeginQuery, 0)                                                     \
    X(PFNGLENDQUERYPROC, glEndQuery, 0)                                                         \
    X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v, 0)                                   \
    X(PFNGLQUERYCOUNTERPROC, glQueryCounter, 0)                                                 \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram, 0)                                               \
    X(PFNGLFENCESYNCPROC, glFenceSync, 0)                                                       \
    X(PFNGLWAITSYNCPROC, glWaitSync, 0)                                                         \
    X(PFNGLDELETESYNCPROC, glDeleteSync, 0)

namespace glr {
// Turns one list entry into a declaration: X(PFNGLCLEARPROC, glClear, 1) becomes extern
// PFNGLCLEARPROC p_glClear. The req argument is dropped, so nothing in the declared type tells an
// optional entry from a required one; only the list does.
#define KV_GL_EXTERN(type, name, req) extern type p_##name;
// An entry added to the list is declared here without a second edit, but it still needs its own
// define below to be callable by its plain gl name. The entries marked 0 and glUniform4i have no
// such define in this header and are reached as, for example, glr::p_glFenceSync.
KV_GL_FUNCS(KV_GL_EXTERN)
#undef KV_GL_EXTERN
// The real framebuffer binding; every binding goes through gl_bind_fb_redirect.
extern PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw;
}  // namespace glr

// Object-like macros: glGetString(GL_VERSION) becomes glr::p_glGetString(GL_VERSION), a call
// through the pointer, and the bare name yields the pointer itself. From here on, a macro passed
// to KV_GL_FUNCS must use its name argument only with # or ##; anywhere else glClear would first
// expand to glr::p_glClear.
#define glGetString glr::p_glGetString
#define glGetIntegerv glr::p_glGetIntegerv
// An error stays recorded until it is read, so a value read after one call may stem from a much
// earlier one unless the flags were drained first.
#define glGetError glr::p_glGetError
#define glEnable glr::p_glEnable
#define glDisable glr::p_glDisable
// The origin is the bottom-left corner, here and in glScissor, so code that places things from the
// top must convert: a box 16 high at y 8 in a window 480 high starts at 480 - 8 - 16 = 456.
#define glViewport glr::p_glViewport
#define glScissor glr::p_glScissor
#define glClearColor glr::p_glClearColor
#define glClearStencil glr::p_glClearStencil
#define glClearDepth glr::p_glClearDepth
// The scissor box and the colour, depth and stencil write masks apply to clears too, so a mask
// left at zero by an earlier draw makes this skip that buffer without an error.
#define glClear glr::p_glClear
#define glStencilMask glr::p_glStencilMask
#define glStencilFunc glr::p_glStencilFunc
#define glStencilOp glr::p_glStencilOp
#define glColorMask glr::p_glColorMask
#define glDepthFunc glr::p_glDepthFunc
#define glDepthMask glr::p_glDepthMask
// A core profile context needs a vertex array object bound for this, even when the vertex shader
// builds its positions without reading any attribute.
#define glDrawArrays glr::p_glDrawArrays
#define glGenTextures glr::p_glGenTextures
#define glDeleteTextures glr::p_glDeleteTextures
#define glBindTexture glr::p_glBindTexture
#define glTexParameteri glr::p_glTexParameteri
// Allocates storage for the level again on each call, while glTexSubImage2D only writes into
// existing storage and fails when the rectangle leaves it. Callers that want to reuse a texture
// therefore have to remember the size they last allocated.
#define glTexImage2D glr::p_glTexImage2D
#define glTexSubImage2D glr::p_glTexSubImage2D
// Pack and unpack settings are context state that outlives the transfer, so an upload or read-back
// depends on what the previous one left. With an alignment of 4, an RGB row of 101 pixels takes
// 304 bytes instead of 303.
#define glPixelStorei glr::p_glPixelStorei
#define glReadPixels glr::p_glReadPixels
#define glFinish glr::p_glFinish
#define glLineWidth glr::p_glLineWidth
#define glCreateShader glr::p_glCreateShader
#define glShaderSource glr::p_glShaderSource
// Returns nothing: a failed compile shows only as GL_COMPILE_STATUS through glGetShaderiv, with
// the text in glGetShaderInfoLog. Linking reports in the same way through glGetProgramiv and
// glGetProgramInfoLog.
#define glCompileShader glr::p_glCompileShader
#define glGetShaderiv glr::p_glGetShaderiv
#define glGetShaderInfoLog glr::p_glGetShaderInfoLog
#define glDeleteShader glr::p_glDeleteShader
#define glCreateProgram glr::p_glCreateProgram
#define glAttachShader glr::p_glAttachShader
#define glLinkProgram glr::p_glLinkProgram
#define glGetProgramiv glr::p_glGetProgramiv
#define glGetProgramInfoLog glr::p_glGetProgramInfoLog
#define glUseProgram glr::p_glUseProgram
// Locations exist only after a successful link and may change when the program is linked again. A
// uniform that is not active gives -1, which the glUniform calls accept and ignore.
#define glGetUniformLocation glr::p_glGetUniformLocation
// Sets a value in the program in use at that moment, so glUseProgram has to come first; the value
// then stays with that program. A sampler takes the texture unit number here, 0 for GL_TEXTURE0,
// not the texture's name.
#define glUniform1i glr::p_glUniform1i
#define glUniform1f glr::p_glUniform1f
#define glUniform2i glr::p_glUniform2i
#define glBlendColor glr::p_glBlendColor
#define glBlendFuncSeparate glr::p_glBlendFuncSeparate
#define glBlendEquationSeparate glr::p_glBlendEquationSeparate
#define glGenVertexArrays glr::p_glGenVertexArrays
#define glBindVertexArray glr::p_glBindVertexArray
#define glActiveTexture glr::p_glActiveTexture
#define glGenBuffers glr::p_glGenBuffers
#define glBindBuffer glr::p_glBindBuffer
#define glBufferData glr::p_glBufferData
// Records the buffer bound to GL_ARRAY_BUFFER at the time of the call, so that binding has to come
// first. Integer data reaches the shader as float through this one; glVertexAttribIPointer keeps
// it integral for int and uint inputs.
#define glVertexAttribPointer glr::p_glVertexAttribPointer
#define glVertexAttribIPointer glr::p_glVertexAttribIPointer
#define glEnableVertexAttribArray glr::p_glEnableVertexAttribArray
// Takes effect only at the next link, so it belongs before glLinkProgram. Index 1 selects the
// second colour output, which the GL_SRC1 blend factors read.
#define glBindFragDataLocationIndexed glr::p_glBindFragDataLocationIndexed
#define glGenFramebuffers glr::p_glGenFramebuffers
// This pointer leads to the redirect, not straight to the driver, so that framebuffer 0 can stand
// for a present slot while the present thread runs. Binding 0 through p_glBindFramebuffer_raw
// would bypass that.
#define glBindFramebuffer glr::p_glBindFramebuffer
#define glFramebufferTexture2D glr::p_glFramebufferTexture2D
#define glCheckFramebufferStatus glr::p_glCheckFramebufferStatus
// Copies from the read framebuffer to the draw framebuffer, and the scissor test still limits what
// is written, so a leftover scissor box cuts the copy short.
#define glBlitFramebuffer glr::p_glBlitFramebuffer
#define glGenRenderbuffers glr::p_glGenRenderbuffers
#define glDeleteRenderbuffers glr::p_glDeleteRenderbuffers
#define glDeleteFramebuffers glr::p_glDeleteFramebuffers
#define glBindRenderbuffer glr::p_glBindRenderbuffer
#define glRenderbufferStorage glr::p_glRenderbufferStorage
#define glFramebufferRenderbuffer glr::p_glFramebufferRenderbuffer
// Meant for unsigned integer colour attachments, where the result of a glClear of the colour
// buffer is undefined.
#define glClearBufferuiv glr::p_glClearBufferuiv
#define glCopyTexSubImage2D glr::p_glCopyTexSubImage2D
#define glReadBuffer glr::p_glReadBuffer
#define glIsEnabled glr::p_glIsEnabled
// Writes as many values as the state has: GL_COLOR_WRITEMASK fills four, so a single variable as
// the destination would be overrun.
#define glGetBooleanv glr::p_glGetBooleanv
#define glGetTexParameteriv glr::p_glGetTexParameteriv
#define glFlush glr::p_glFlush
// The order of these defines has no effect, and none is checked against the list. One without a
// list entry goes unnoticed until its first use, where the glr::p_ name turns out to be
// undeclared.
#define glUniform2f glr::p_glUniform2f
#define glUniform4f glr::p_glUniform4f
#define glUniform4fv glr::p_glUniform4fv
// Name 0 and unknown names are ignored by this call, but a stale name may since have been handed
// out again by glGenBuffers, so owners should zero theirs after deleting.
#define glDeleteBuffers glr::p_glDeleteBuffers
#define glDeleteVertexArrays glr::p_glDeleteVertexArrays
