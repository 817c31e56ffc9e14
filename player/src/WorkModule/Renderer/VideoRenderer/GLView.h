// The GL view: a child of a host view that draws planar 4:2:0 pictures with
// OpenGL ES 2.0 on an EGL surface: an X11 child window of the host's native
// window when an X display is there, an off-screen pbuffer otherwise. Its
// context is made current only while it draws (or reads back), under the
// view's lock, on the thread that draws, so that a view can serve one
// player's display timer after another's; layout never touches GL: it marks
// the surface for re-creation at the next picture.
//
// Pictures reach the surface one of two ways. The display shader converts
// three plane textures; that is the way on a GPU. A renderer that runs the
// fragment shader on the CPU (Mesa's llvmpipe, softpipe) pays for it per pixel
// and per texture, so there the CPU converts the picture once with vector
// code into one texture that is blitted onto the surface: at 1:1 a blit of
// like formats is a plain copy. A surface smaller than the picture (a live
// window of a D1 channel) gets only its own pixels converted, sampled from
// the planes as the shader samples them, and blitted at 1:1. Either way the textures are made once
// per picture size and updated in place.
//
// A host with a picture sink composes the pictures itself. Where the
// picture would take the converted route and the surface would only copy
// it (a view no larger than the picture), the view hands the converted
// pixels on without drawing them; otherwise it draws the picture off screen,
// reads its surface back and hands that on.
#pragma once

#define EGL_NO_X11 1
#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include <mp/MP_HostView.h>

#include "ToolModule/DataCtrl/DataList.h"

namespace mp {

// The process-wide EGL display and configuration.
struct MP_GL_PLATFORM {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;     // OpenGL ES 2
    EGLConfig configEs1 = nullptr;  // OpenGL ES 1, for the context only
    void* xDisplay = nullptr;       // Xlib Display, when there is one
    unsigned long xRoot = 0;
    bool ok = false;
};
// Made on first use; never torn down before the process ends.
const MP_GL_PLATFORM& GLPlatform();

class CGLView : public CChildView {
public:
    CGLView();  // a view of no size
    explicit CGLView(const MP_VIEW_RECT& frame);
    ~CGLView() override;
    CGLView(const CGLView&) = delete;
    CGLView& operator=(const CGLView&) = delete;

    // Whether a context could be made.
    bool IsValid() const { return m_context != EGL_NO_CONTEXT; }
    bool IsEs2() const { return m_es2; }

    enum class Route {
        Automatic,  // converted on a software renderer, the shader elsewhere
        Shader,     // three planes and the display shader
        Converted,  // the CPU's conversion, blitted (where the context can)
    };
    void SetRoute(Route route);
    // The way the last picture went: Shader or Converted.
    Route LastRoute() const;
    bool IsSoftwareRenderer() const { return m_software; }
    // Whether the context can take the converted route at all.
    bool HasConvertedRoute() const {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        return m_canConvert;
    }

    void SetContext(EGLContext context);
    EGLContext Context() const { return m_context; }
    // Makes the context current on this thread with the surface (made when
    // missing) and sets the viewport to the whole of it.
    bool SetFramebuffer();
    bool CreateFramebuffer();
    void DeleteFramebuffer();
    bool PresentFramebuffer();
    bool LoadShaders();
    GLuint CompileShader(GLenum type, const char* source);
    bool LinkProgram(GLuint program);
    bool ValidateProgram(GLuint program);
    // Draws a YV12 picture (Y; V at width x height; U at width x height x 5 / 4).
    // Pixels prepared from it for this view (PrepareConverted) are handed
    // on as they are where they still fit the view.
    void DrawFrame(const uint8_t* picture, uint32_t width, uint32_t height,
                   const MP_PREPARED_HEAD* prepared = nullptr);
    // Where the picture would go to the host converted, converts it now into
    // the node's second buffer (unless the node holds pixels of that size
    // already), for DrawFrame to hand on.
    void PrepareConverted(DATA_NODE* node, const uint8_t* picture, uint32_t width, uint32_t height);
    // Waits for a drawing in progress to end.
    void ReleaseData();

    // CChildView
    MP_VIEW_RECT Frame() const override;
    void SetFrame(const MP_VIEW_RECT& frame) override;
    uint32_t AutoresizingMask() const override { return m_resizeMask; }
    void SetAutoresizingMask(uint32_t mask) { m_resizeMask = mask; }
    void LayoutSubviews() override;
    void MovedToHost(CHostView* host) override;
    bool ReadPixels(std::vector<uint8_t>* rgba, int32_t* width, int32_t* height) override;

    CHostView* Superview() const { return m_host.load(); }
    uint32_t FrameCount() const { return m_nCount.load(); }
    int32_t FramebufferWidth() const { return m_fbWidth; }
    int32_t FramebufferHeight() const { return m_fbHeight; }
    // Kept for the platform's view: input and scaling are the host's business.
    void SetUserInteraction(bool on) { m_userInteraction = on; }
    void SetMultipleTouch(bool on) { m_multipleTouch = on; }
    void SetContentMode(int mode) { m_contentMode = mode; }
    int ContentMode() const { return m_contentMode; }

private:
    void Setup();
    void ReleaseCurrent();
    void EnsureWindowIn(CHostView* host);
    void ParkWindow();
    void InspectRenderer();
    bool CanConvert(uint32_t width, uint32_t height) const;
    void DrawPlanes(const uint8_t* picture, uint32_t width, uint32_t height);
    void DrawConverted(const uint8_t* picture, uint32_t width, uint32_t height);
    // Reads the surface, rows bottom first, as B, G, R, A (or R, G, B, A
    // where the context cannot read the other order); false on failure.
    bool ReadSurface(std::vector<uint8_t>* bottomUp, bool* bgra);
    void HandOut(CHostView* host);
    void SurfaceSize(uint32_t* width, uint32_t* height) const;
    bool HandsConverted(CHostView& host, uint32_t width, uint32_t height) const;
    void HandConverted(CHostView& host, const uint8_t* picture, uint32_t width, uint32_t height,
                       const MP_PREPARED_HEAD* prepared);

    mutable std::recursive_mutex m_lock;
    MP_VIEW_RECT m_frame{};
    uint32_t m_resizeMask = 0;
    std::atomic<CHostView*> m_host{nullptr};
    EGLContext m_context = EGL_NO_CONTEXT;
    bool m_es2 = false;  // ES 2 or later
    bool m_es3 = false;
    EGLSurface m_surface = EGL_NO_SURFACE;
    bool m_windowSurface = false;
    unsigned long m_xWindow = 0;
    unsigned long m_xParent = 0;  // the host window it sits in; 0 parked
    int32_t m_fbWidth = 0;
    int32_t m_fbHeight = 0;
    bool m_surfaceStale = false;  // delete the surface at the next picture
    GLuint m_program = 0;
    GLint m_uniforms[3] = {-1, -1, -1};
    GLuint m_textures[3] = {0, 0, 0};
    uint32_t m_texWidth = 0;
    uint32_t m_texHeight = 0;
    GLint m_lumaFilter = 0;
    // The converted route: the picture as B, G, R, A, its texture and the
    // framebuffer that reads it.
    bool m_software = false;
    bool m_canConvert = false;
    Route m_route = Route::Automatic;
    Route m_lastRoute = Route::Shader;
    std::vector<uint8_t> m_bgra;
    GLuint m_picture = 0;
    GLuint m_pictureFbo = 0;
    uint32_t m_pictureWidth = 0;
    uint32_t m_pictureHeight = 0;
    bool m_drawn = false;
    bool m_readsBgra = false;  // GL_EXT_read_format_bgra
    std::vector<uint8_t> m_readBack;
    MP_HOST_PICTURE m_handout;
    std::atomic<uint32_t> m_nCount{0};
    bool m_userInteraction = false;
    bool m_multipleTouch = false;
    int m_contentMode = 0;
};

}  // namespace mp
