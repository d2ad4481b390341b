/*
 * Sets up an EGL context without a window and draws full-screen shader passes from textures into
 * framebuffer textures, whose pixels then come back as juce images. A context has to be current
 * first, because the GL names are created, used and deleted against it. Program::build links the
 * shader, DrawState holds the constants, sampler and vertex array that drawPass binds, and
 * Readback or readTextureNow fetches the result. Build and drawPass share a contract: textures on
 * units 0 to 2, constants at uniform binding point 0. Failures are reported by return value, not
 * by exceptions.
 */
#include "UI/Visualization/GlBackend.h"
#include "Shaders/AudioSceneShaders.h"

// No X11 types through EGL's platform header: this file also compiles inside unity batches.
#define EGL_NO_X11 1
#define MESA_EGL_NO_X11_HEADERS 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
// Has to come before glcorearb.h, which declares the function prototypes only when this is
// defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

namespace korvogl
{
namespace glbackend_detail
{
    juce::String infoLog (GLuint object, bool isProgram)
    {
        GLint length = 0;
        if (isProgram)
            glGetProgramiv (object, GL_INFO_LOG_LENGTH, &length);
        else
            glGetShaderiv (object, GL_INFO_LOG_LENGTH, &length);
        // GL counts the terminating zero in this length, so 1 means an empty log. The "?" still
        // gives the caller a non-empty error text.
        if (length <= 1)
            return "?";
        std::vector<char> text ((size_t) length + 1, 0);
        if (isProgram)
            glGetProgramInfoLog (object, length, nullptr, text.data());
        else
            glGetShaderInfoLog (object, length, nullptr, text.data());
        return juce::String::fromUTF8 (text.data()).trim();
    }

    // Returns a shader the caller must delete, or 0 with the compiler's log in error. On success
    // error is left as it was.
    GLuint compileShader (GLenum kind, const juce::String& source, juce::String& error)
    {
        const GLuint shader = glCreateShader (kind);
        // The pointer refers to the string's own storage. That is enough, because glShaderSource
        // copies the text before it returns.
        const auto utf8 = source.toRawUTF8();
        glShaderSource (shader, 1, &utf8, nullptr);
        glCompileShader (shader);
        GLint ok = 0;
        glGetShaderiv (shader, GL_COMPILE_STATUS, &ok);
        if (ok == 0)
        {
            error = infoLog (shader, false);
            glDeleteShader (shader);
            return 0;
        }
        return shader;
    }
}

using namespace glbackend_detail;

//==============================================================================
std::unique_ptr<Context> Context::createCurrent (juce::String& error)
{
    EGLDisplay display = EGL_NO_DISPLAY;
    // The surfaceless platform needs no X server, so the renderer (and its tests) run headless.
    if (auto getPlatformDisplay = (PFNEGLGETPLATFORMDISPLAYEXTPROC) eglGetProcAddress ("eglGetPlatformDisplayEXT"))
        display = getPlatformDisplay (EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    // Reached with no display when the extension function is absent or refuses the surfaceless
    // platform; the default display is then the fallback.
    if (display == EGL_NO_DISPLAY)
        display = eglGetDisplay (EGL_DEFAULT_DISPLAY);

    EGLint major = 0, minor = 0;
    // Initialising a display that is already initialised is allowed and changes nothing, so each
    // new context can go through here again.
    if (display == EGL_NO_DISPLAY || eglInitialize (display, &major, &minor) != EGL_TRUE)
    {
        error = "no EGL display (0x" + juce::String::toHexString ((int) eglGetError()) + ")";
        return nullptr;
    }
    // The bound API is per-thread state and starts as OpenGL ES. It must be switched before
    // eglCreateContext, which would otherwise ask for an ES context.
    if (eglBindAPI (EGL_OPENGL_API) != EGL_TRUE)
    {
        error = "EGL has no desktop OpenGL";
        return nullptr;
    }

    const EGLint attributes[] = { EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                  EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE };
    // No config is chosen because no EGL surface is ever drawn to; colour formats come from the
    // textures attached to framebuffers.
    EGLContext context = eglCreateContext (display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT)
    {
        error = "no OpenGL 3.3 core context (0x" + juce::String::toHexString ((int) eglGetError()) + ")";
        return nullptr;
    }
    // With no surface on either side there is no default framebuffer to draw on, so a pass must
    // have a framebuffer object bound.
    if (eglMakeCurrent (display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE)
    {
        error = "context cannot be made current (0x" + juce::String::toHexString ((int) eglGetError()) + ")";
        eglDestroyContext (display, context);
        return nullptr;
    }

    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<Context> result (new Context());
    result->display = display;
    result->context = context;
    return result;
}

// The context is made non-current first, since EGL puts off destroying one that is still current.
// eglReleaseThread also resets the thread's bound API, which createCurrent binds again for the
// next context. GL objects must be gone by now, as their destructors need the context.
Context::~Context()
{
    // The display is shared by every context of the process, so it is never terminated here.
    eglMakeCurrent ((EGLDisplay) display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext ((EGLDisplay) display, (EGLContext) context);
    eglReleaseThread();
}

// Asks whichever context is current on the calling thread, so the answer describes this one only
// while it is current.
juce::String Context::getRendererName() const
{
    return juce::String::fromUTF8 ((const char*) glGetString (GL_RENDERER));
}

//==============================================================================
Texture::~Texture() { release(); }

// Zeroing the names makes a second call do nothing, which lets create, its failure paths and the
// destructor all use it.
void Texture::release()
{
    if (fbo != 0)
        glDeleteFramebuffers (1, &fbo);
    if (id != 0)
        glDeleteTextures (1, &id);
    fbo = id = 0;
    width = height = 0;
}

// Ends either complete or released: each false return leaves isValid() false. The old storage is
// dropped before the size check, so a refused size also loses the previous contents.
bool Texture::create (int w, int h, Format f, bool renderTarget)
{
    release();
    if (w <= 0 || h <= 0)
        return false;

    // Only this allocation's errors count: one an earlier call left set refused good textures.
    for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i)
    {
    }
    glGenTextures (1, &id);
    glBindTexture (GL_TEXTURE_2D, id);
    // Only level 0 is allocated. GL's default minification filter expects mipmaps and would leave
    // the texture incomplete when sampled without a sampler object.
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The null pointer reserves storage without filling it. The contents stay undefined until the
    // clear or the black upload below.
    if (f == Format::RGBA16F)
        glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
    else
        glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture (GL_TEXTURE_2D, 0);
    if (glGetError() != GL_NO_ERROR)
    {
        release();
        return false;
    }
    // Recorded once the storage exists, because upload compares an image against these to decide
    // whether it fits.
    width = w;
    height = h;
    format = f;

    if (renderTarget)
    {
        glGenFramebuffers (1, &fbo);
        glBindFramebuffer (GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, id, 0);
        const bool complete = glCheckFramebufferStatus (GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        // Clearing an incomplete framebuffer would itself raise a GL error, so completeness is
        // tested first. The failure is handled after the unbind below.
        if (complete)
        {
            glViewport (0, 0, w, h);
            glClearColor (0.0f, 0.0f, 0.0f, 1.0f);
            glClear (GL_COLOR_BUFFER_BIT);
        }
        glBindFramebuffer (GL_FRAMEBUFFER, 0);
        if (! complete)
        {
            release();
            return false;
        }
    }
    else
    {
        // Zero bytes alone would be transparent, so each fourth byte, the alpha, is set to 255. A
        // 2 by 1 texture has 8 bytes, and indices 3 and 7 are changed. The casts come before the
        // multiplication so that large sizes do not overflow int.
        std::vector<uint8_t> black ((size_t) w * (size_t) h * 4, 0);
        for (size_t i = 3; i < black.size(); i += 4)
            black[i] = 255;
        glBindTexture (GL_TEXTURE_2D, id);
        glPixelStorei (GL_UNPACK_ALIGNMENT, 4);
        glTexSubImage2D (GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, black.data());
        glBindTexture (GL_TEXTURE_2D, 0);
    }
    return true;
}

// An image of another size is ignored without a report and the texture keeps its old contents;
// call create first when the size changes. Rows go in as they lie in memory, so the image's top
// row becomes texture row 0.
void Texture::upload (const juce::Image& source)
{
    if (id == 0 || ! source.isValid() || source.getWidth() != width || source.getHeight() != height)
        return;
    // juce keeps ARGB as B, G, R, A bytes: the same order as the texture.
    const auto image = source.getFormat() == juce::Image::ARGB ? source : source.convertedToFormat (juce::Image::ARGB);
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    glBindTexture (GL_TEXTURE_2D, id);
    glPixelStorei (GL_UNPACK_ALIGNMENT, 4);
    // GL counts this in pixels, not bytes: a stride of 1280 bytes gives 320, even if the image is
    // just 318 pixels wide.
    glPixelStorei (GL_UNPACK_ROW_LENGTH, data.lineStride / 4);
    glTexSubImage2D (GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, data.data);
    // The row length is context state. Left set, it would make the tightly packed upload in
    // Texture::create read with the wrong stride.
    glPixelStorei (GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture (GL_TEXTURE_2D, 0);
}

//==============================================================================
Program::~Program()
{
    if (id != 0)
        glDeleteProgram (id);
}

// Builds into a new program and takes it over only after linking succeeds. A failed rebuild
// therefore leaves the earlier program usable, with the reason in error.
bool Program::build (const juce::String& fragmentSource, const char* entry, juce::String& error)
{
    // A source with a vertex stage of its own is that stage's source too, with the stage's switch
    // after its first line (the version).
    juce::String vertex (KorvoShaders::vertexSource);
    if (fragmentSource.contains ("vs_main"))
    {
        // GLSL wants the version directive ahead of other code, so the switch goes on the second
        // line. For "#version 330 core" the newline is at index 17 and the split at 18. Without a
        // newline, -1 + 1 gives 0 and the switch goes in front.
        const int firstLineEnd = fragmentSource.indexOfChar ('\n') + 1;
        vertex = fragmentSource.substring (0, firstLineEnd) + "#define KORVO_VERTEX_STAGE\n" + fragmentSource.substring (firstLineEnd)
                 + "\nvoid main() { vs_main(); }\n";
    }
    const GLuint vs = compileShader (GL_VERTEX_SHADER, vertex, error);
    if (vs == 0)
        return false;
    // The appended main calls the entry by name, so the source must declare fragColor itself and
    // must not define a main.
    const auto source = fragmentSource + "\nvoid main() { fragColor = " + entry + "(); }\n";
    const GLuint fs = compileShader (GL_FRAGMENT_SHADER, source, error);
    if (fs == 0)
    {
        glDeleteShader (vs);
        return false;
    }

    const GLuint program = glCreateProgram();
    glAttachShader (program, vs);
    glAttachShader (program, fs);
    glLinkProgram (program);
    // An attached shader is merely marked for deletion and goes when the program does, so deleting
    // here covers both a good and a failed link.
    glDeleteShader (vs);
    glDeleteShader (fs);
    GLint ok = 0;
    glGetProgramiv (program, GL_LINK_STATUS, &ok);
    if (ok == 0)
    {
        error = infoLog (program, true);
        glDeleteProgram (program);
        return false;
    }

    // A shader that does not use the block has no index for it, which is not an error. Point 0 is
    // where drawPass binds the constants.
    const GLuint block = glGetUniformBlockIndex (program, "PerFrameConstants");
    if (block != GL_INVALID_INDEX)
        glUniformBlockBinding (program, block, 0);
    // glUniform1i writes to the program in use, hence the bind. The unit numbers stay stored in
    // the program, so drawPass need not set them again; a texture the shader does not use has
    // location -1 and is skipped.
    glUseProgram (program);
    for (int unit = 0; unit < 3; ++unit)
    {
        const auto name = "uTex" + juce::String (unit);
        const GLint location = glGetUniformLocation (program, name.toRawUTF8());
        if (location >= 0)
            glUniform1i (location, unit);
    }
    glUseProgram (0);

    if (id != 0)
        glDeleteProgram (id);
    id = program;
    return true;
}

//==============================================================================
DrawState::~DrawState()
{
    if (ubo != 0)
        glDeleteBuffers (1, &ubo);
    if (sampler != 0)
        glDeleteSamplers (1, &sampler);
    if (vao != 0)
        glDeleteVertexArrays (1, &vao);
}

bool DrawState::create()
{
    // Storage is allocated once at the block's full size; setConstants later overwrites it in
    // place.
    glGenBuffers (1, &ubo);
    glBindBuffer (GL_UNIFORM_BUFFER, ubo);
    glBufferData (GL_UNIFORM_BUFFER, sizeof (PerFrameConstants), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer (GL_UNIFORM_BUFFER, 0);

    // While bound to a unit, a sampler object replaces the filter and wrap settings of the texture
    // there.
    glGenSamplers (1, &sampler);
    glSamplerParameteri (sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri (sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri (sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri (sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

    glGenVertexArrays (1, &vao);
    // If one name is missing, the others are still freed by the destructor, which tests each one
    // separately.
    return ubo != 0 && sampler != 0 && vao != 0 && glGetError() == GL_NO_ERROR;
}

// Call this before the drawPass that should see the values. Draws issued earlier keep the old
// ones, because GL executes commands in order.
void DrawState::setConstants (const PerFrameConstants& c)
{
    glBindBuffer (GL_UNIFORM_BUFFER, ubo);
    glBufferSubData (GL_UNIFORM_BUFFER, 0, sizeof (PerFrameConstants), &c);
    glBindBuffer (GL_UNIFORM_BUFFER, 0);
}

// Clears the whole texture, since glClear ignores the viewport, and leaves the target bound for
// drawing.
void DrawState::clearTarget (Texture& target)
{
    glBindFramebuffer (GL_DRAW_FRAMEBUFFER, target.getFramebuffer());
    glClearColor (0.0f, 0.0f, 0.0f, 1.0f);
    glClear (GL_COLOR_BUFFER_BIT);
}

// The clear covers the whole target while the viewport limits the triangle: y 100 and height 400
// in a 600-row target leave 100 black rows on each side. The framebuffer, program, textures and
// samplers stay bound afterwards.
void DrawState::drawPass (const Program& program, Texture& target, int vx, int vy, int vw, int vh,
                          const Texture* const* inputs, int numInputs, bool clear)
{
    glBindFramebuffer (GL_DRAW_FRAMEBUFFER, target.getFramebuffer());
    if (clear)
    {
        glClearColor (0.0f, 0.0f, 0.0f, 1.0f);
        glClear (GL_COLOR_BUFFER_BIT);
    }
    glViewport (vx, vy, vw, vh);
    glUseProgram (program.getId());
    glBindBufferBase (GL_UNIFORM_BUFFER, 0, ubo);
    // Three is the number of units Program::build assigns. Units past numInputs keep what an
    // earlier pass bound there.
    for (int i = 0; i < numInputs && i < 3; ++i)
    {
        glActiveTexture ((GLenum) (GL_TEXTURE0 + i));
        glBindTexture (GL_TEXTURE_2D, inputs[i] != nullptr ? inputs[i]->getId() : 0);
        glBindSampler ((GLuint) i, sampler);
    }
    glBindVertexArray (vao);
    // The vertex array feeds no attributes, so the vertex stage has to work out the three corners
    // itself.
    glDrawArrays (GL_TRIANGLES, 0, 3);
    glBindVertexArray (0);
    // Texture::create and upload bind on the active unit, so it goes back to 0.
    glActiveTexture (GL_TEXTURE0);
}

//==============================================================================
Readback::~Readback()
{
    cancel();
    if (pbo != 0)
        glDeleteBuffers (1, &pbo);
}

// Drops the fence but keeps the pixel buffer for the next start. The read then no longer counts as
// pending.
void Readback::cancel()
{
    if (fence != nullptr)
        glDeleteSync ((GLsync) fence);
    fence = nullptr;
}

// Replaces a read still in flight. With an unsuitable source or size nothing becomes pending, and
// poll then returns true without touching its image.
void Readback::start (const Texture& source, int w, int h)
{
    cancel();
    if (! source.isValid() || source.getFramebuffer() == 0 || w <= 0 || h <= 0)
        return;
    const size_t bytes = (size_t) w * (size_t) h * 4;
    if (pbo == 0)
        glGenBuffers (1, &pbo);
    glBindBuffer (GL_PIXEL_PACK_BUFFER, pbo);
    // Reallocates only when the byte count changes. 1280 by 720 needs 3,686,400 bytes, and so does
    // 720 by 1280, which reuses the buffer.
    if (bytes != pboSize)
    {
        glBufferData (GL_PIXEL_PACK_BUFFER, (GLsizeiptr) bytes, nullptr, GL_STREAM_READ);
        pboSize = bytes;
    }
    glBindFramebuffer (GL_READ_FRAMEBUFFER, source.getFramebuffer());
    glPixelStorei (GL_PACK_ALIGNMENT, 4);
    // With a pack buffer bound, the null pointer means offset 0 in that buffer, and the copy is
    // queued instead of waited for.
    glReadPixels (0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindFramebuffer (GL_READ_FRAMEBUFFER, 0);
    glBindBuffer (GL_PIXEL_PACK_BUFFER, 0);
    width = w;
    height = h;
    // Placed after the read, so its signal means the pixels have arrived. The flush sends both to
    // the GPU now and not at the first poll.
    fence = glFenceSync (GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
}

// True means nothing is pending any more, not that the image was filled: it is also returned when
// no read was started, the wait failed or the image does not fit.
bool Readback::poll (juce::Image* into, uint64_t timeoutNs)
{
    if (fence == nullptr)
        return true;
    const GLenum state = glClientWaitSync ((GLsync) fence, GL_SYNC_FLUSH_COMMANDS_BIT, (GLuint64) timeoutNs);
    if (state == GL_TIMEOUT_EXPIRED)
        return false;
    // The fence is given up before the image is checked, so a read offered to an unsuitable image
    // is not offered again.
    cancel();
    if (state == GL_WAIT_FAILED || into == nullptr || ! into->isValid()
        || into->getWidth() != width || into->getHeight() != height || into->getFormat() != juce::Image::ARGB)
        return true;

    glBindBuffer (GL_PIXEL_PACK_BUFFER, pbo);
    if (const auto* src = (const uint8_t*) glMapBufferRange (GL_PIXEL_PACK_BUFFER, 0, (GLsizeiptr) pboSize, GL_MAP_READ_BIT))
    {
        juce::Image::BitmapData data (*into, juce::Image::BitmapData::writeOnly);
        // The buffer's rows are tightly packed but the image's may be padded, so they are copied
        // one at a time.
        const size_t rowBytes = (size_t) width * 4;
        for (int y = 0; y < height; ++y)
            std::memcpy (data.getLinePointer (y), src + rowBytes * (size_t) y, rowBytes);
        glUnmapBuffer (GL_PIXEL_PACK_BUFFER);
    }
    glBindBuffer (GL_PIXEL_PACK_BUFFER, 0);
    return true;
}

// Keeps the fence, so the read is still pending and poll can collect it. A failed wait also counts
// as done here, and poll sorts that out.
bool Readback::waitUntilDone (uint64_t timeoutNs)
{
    if (fence == nullptr)
        return true;
    return glClientWaitSync ((GLsync) fence, GL_SYNC_FLUSH_COMMANDS_BIT, (GLuint64) timeoutNs) != GL_TIMEOUT_EXPIRED;
}

// Reading into client memory blocks until the drawing has finished. No pack buffer may be bound,
// or GL would take the pointer as an offset; Readback leaves it unbound for this reason.
juce::Image readTextureNow (const Texture& texture)
{
    if (! texture.isValid() || texture.getFramebuffer() == 0)
        return {};
    juce::Image image (juce::Image::ARGB, texture.getWidth(), texture.getHeight(), false);
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    std::vector<uint8_t> rows ((size_t) texture.getWidth() * (size_t) texture.getHeight() * 4);
    glBindFramebuffer (GL_READ_FRAMEBUFFER, texture.getFramebuffer());
    glPixelStorei (GL_PACK_ALIGNMENT, 4);
    glReadPixels (0, 0, texture.getWidth(), texture.getHeight(), GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
    glBindFramebuffer (GL_READ_FRAMEBUFFER, 0);
    const size_t rowBytes = (size_t) texture.getWidth() * 4;
    for (int y = 0; y < texture.getHeight(); ++y)
        std::memcpy (data.getLinePointer (y), rows.data() + rowBytes * (size_t) y, rowBytes);
    return image;
}

//==============================================================================
bool OffscreenShaderRunner::init (juce::String& error)
{
    // The context comes first because DrawState makes GL objects at once. It is also declared
    // first in the class, so it is destroyed last, when those objects are gone.
    context = Context::createCurrent (error);
    if (context == nullptr)
        return false;
    state = std::make_unique<DrawState>();
    if (! state->create())
    {
        error = "uniform buffer, sampler or vertex array missing";
        return false;
    }
    return true;
}

// The program and textures live for this call alone, so nothing is cached between calls. Without a
// prior init it returns an empty image and leaves error untouched.
juce::Image OffscreenShaderRunner::render (const juce::String& fragmentSource, const char* entry, const PerFrameConstants& constants,
                                           const juce::Image& input, int w, int h, juce::String& error)
{
    if (state == nullptr)
        return {};
    Program program;
    if (! program.build (fragmentSource, entry, error))
        return {};
    Texture inputTexture;
    if (input.isValid())
    {
        inputTexture.create (input.getWidth(), input.getHeight(), Format::BGRA8, false);
        inputTexture.upload (input);
    }
    else
    {
        // With no input image the shader still samples something defined: a single opaque black
        // pixel.
        inputTexture.create (1, 1, Format::BGRA8, false);
    }
    Texture target;
    if (! target.create (w, h, Format::BGRA8, true))
    {
        error = "render target cannot be made";
        return {};
    }
    state->setConstants (constants);
    const Texture* inputs[] = { &inputTexture };
    state->drawPass (program, target, 0, 0, w, h, inputs, 1, true);
    return readTextureNow (target);
}
}
