#pragma once

#include "KorvoPch.h"
#include "UI/Visualization/PerFrameConstants.h"

// Thin RAII layer over OpenGL 3.3 core on an EGL context without a window (Mesa's surfaceless
// platform: llvmpipe when there is no GPU). Every object must be made, used and destroyed on the
// thread whose context is current; GL headers stay inside GlBackend.cpp.
namespace korvogl
{
    enum class Format { BGRA8, RGBA16F };

    class Context
    {
    public:
        // Makes a new context current on the calling thread; null (with the reason) when there
        // is no usable display or no 3.3 core context.
        static std::unique_ptr<Context> createCurrent (juce::String& error);
        ~Context();
        juce::String getRendererName() const;

    private:
        Context() = default;
        void* display = nullptr;
        void* context = nullptr;
    };

    class Texture
    {
    public:
        Texture() = default;
        ~Texture();
        Texture (const Texture&) = delete;
        Texture& operator= (const Texture&) = delete;

        // (Re)creates the storage, cleared to black; a render target also gets a framebuffer.
        bool create (int w, int h, Format format, bool renderTarget);
        // Uploads an image (any juce format) of the texture's size; BGRA8 textures only.
        void upload (const juce::Image& image);
        void release();

        bool isValid() const noexcept { return id != 0; }
        int getWidth() const noexcept { return width; }
        int getHeight() const noexcept { return height; }
        Format getFormat() const noexcept { return format; }
        unsigned int getId() const noexcept { return id; }
        unsigned int getFramebuffer() const noexcept { return fbo; }

    private:
        unsigned int id = 0, fbo = 0;
        int width = 0, height = 0;
        Format format = Format::BGRA8;
    };

    class Program
    {
    public:
        Program() = default;
        ~Program();
        Program (const Program&) = delete;
        Program& operator= (const Program&) = delete;

        // Compiles the source with `entry` (a function returning vec4) as the fragment output.
        bool build (const juce::String& fragmentSource, const char* entry, juce::String& error);
        bool isValid() const noexcept { return id != 0; }
        unsigned int getId() const noexcept { return id; }

    private:
        unsigned int id = 0;
    };

    // Uniform block, linear clamp sampler and the empty vertex array that core profile needs.
    class DrawState
    {
    public:
        DrawState() = default;
        ~DrawState();
        bool create();
        void setConstants (const PerFrameConstants& c);
        // Renders into the texture's framebuffer: clear to opaque black, viewport, inputs on
        // units 0..2 (null entries unbound), one full-screen triangle.
        void drawPass (const Program& program, Texture& target, int vx, int vy, int vw, int vh,
                       const Texture* const* inputs, int numInputs, bool clear);
        void clearTarget (Texture& target);

    private:
        unsigned int ubo = 0, sampler = 0, vao = 0;
    };

    // Asynchronous read-back of a BGRA8 texture through a pixel buffer and a fence.
    class Readback
    {
    public:
        Readback() = default;
        ~Readback();
        void start (const Texture& source, int w, int h);
        bool isPending() const noexcept { return fence != nullptr; }
        // True once the copy is done (waits at most timeoutNs); the rows are then in `into`,
        // top row first, when it is an ARGB image of the read size.
        bool poll (juce::Image* into, uint64_t timeoutNs = 0);
        // Waits at most timeoutNs for the copy without taking it (poll then does); true when done.
        bool waitUntilDone (uint64_t timeoutNs);
        void cancel();

    private:
        unsigned int pbo = 0;
        size_t pboSize = 0;
        void* fence = nullptr;
        int width = 0, height = 0;
    };

    // Synchronous rendering of one shader pass into an image; for tests and benchmarks.
    class OffscreenShaderRunner
    {
    public:
        bool init (juce::String& error);
        juce::Image render (const juce::String& fragmentSource, const char* entry, const PerFrameConstants& constants,
                            const juce::Image& input, int w, int h, juce::String& error);
        juce::String getRendererName() const { return context != nullptr ? context->getRendererName() : juce::String(); }

    private:
        std::unique_ptr<Context> context;
        std::unique_ptr<DrawState> state;
    };

    // Reads a BGRA8 texture now (waits for the GPU).
    juce::Image readTextureNow (const Texture& texture);
}
