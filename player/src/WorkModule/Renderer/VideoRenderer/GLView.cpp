/*
 * Shows planar YUV pictures through EGL and OpenGL ES, in an X child window of the host or,
 * without one, on an off-screen surface whose pixels go to the host's sink. DrawFrame chooses
 * between three paths: converted on the CPU and handed over without any GL, converted on the CPU
 * and blitted to the surface, or drawn from three plane textures by the shader. The surface is
 * made on demand by SetFramebuffer; layout and host changes just mark it stale, and the next drawn
 * picture replaces it. A recursive mutex in each view guards its state, and the context is
 * released after each use so that another thread can take it.
 */
#include "WorkModule/Renderer/VideoRenderer/GLView.h"
#include "WorkModule/Renderer/VideoRenderer/DisplayConvert.h"
#include <xzcp/XZ_CrossPlatform.h>

#include <EGL/eglext.h>
#include <GLES2/gl2ext.h>
#include <GLES3/gl3.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

namespace mp {

namespace {

// The clip-space position travels on to the fragment shader, which derives its texture coordinate
// from it: the corner (-1, -1) becomes (0, 1), the last picture row, so no separate coordinate
// attribute is needed.
const char* const kVertexShader =
    "attribute vec4 position;\n"
    "varying vec4 pp;\n"
    "void main()\n"
    "{\n"
    "\tgl_Position = position;\n"
    "\tpp = gl_Position;\n"
    "}\n";

// ITU-R BT.601, video range; the first picture row at the top. The colour
// arithmetic runs at low precision; the texture coordinate takes the highest
// precision there is: at 16-bit floats it would land up to a third of a texel
// off in a 704-wide picture, and linear sampling would blend the neighbours.
const char* const kFragmentShader =
    "precision lowp float;\n"
    "#ifdef GL_FRAGMENT_PRECISION_HIGH\n"
    "#define COORD highp\n"
    "#else\n"
    "#define COORD mediump\n"
    "#endif\n"
    "varying COORD vec4 pp;\n"
    "uniform sampler2D Ytexture;\n"
    "uniform sampler2D Utexture;\n"
    "uniform sampler2D Vtexture;\n"
    "void main()\n"
    "{\n"
    "\tCOORD vec2 tc = vec2((pp.x + 1.0) / 2.0, 1.0 - (pp.y + 1.0) / 2.0);\n"
    "\tfloat y = 1.1643 * (texture2D(Ytexture, tc).r - 0.0625);\n"
    "\tfloat u = texture2D(Utexture, tc).r - 0.5;\n"
    "\tfloat v = texture2D(Vtexture, tc).r - 0.5;\n"
    "\tfloat r = y + 1.5958 * v;\n"
    "\tfloat g = y - 0.39173 * u - 0.81290 * v;\n"
    "\tfloat b = y + 2.017 * u;\n"
    "\tgl_FragColor = vec4(r, g, b, 1.0);\n"
    "}\n";

// Whether an extension is in the context's list (names separated by spaces).
bool HasExtension(const char* name) {
    // Needs a current context: without one glGetString gives null, and the extension counts as
    // absent.
    const auto* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (list == nullptr) return false;
    const size_t n = std::strlen(name);
    // A plain substring hit is not enough, since one name can be the start of a longer one: a hit
    // followed by "_" is passed over and the search goes on behind it. at[-1] is read only when
    // the hit is not at the start of the list.
    for (const char* at = std::strstr(list, name); at != nullptr; at = std::strstr(at + n, name)) {
        if ((at == list || at[-1] == ' ') && (at[n] == ' ' || at[n] == 0)) return true;
    }
    return false;
}

// Two floats per corner in triangle strip order: bottom left, bottom right, top left, top right.
// The two triangles cover the whole viewport.
const GLfloat kSquare[8] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};

// Takes the first configuration EGL offers that supports every surface type in the mask; the
// colour sizes are minimums. Null when there is none.
EGLConfig ChooseConfig(EGLDisplay display, EGLint surfaces, EGLint renderable) {
    const EGLint attribs[] = {EGL_SURFACE_TYPE, surfaces, EGL_RENDERABLE_TYPE, renderable,
                              EGL_RED_SIZE,     8,        EGL_GREEN_SIZE,      8,
                              EGL_BLUE_SIZE,    8,        EGL_ALPHA_SIZE,      8,
                              EGL_NONE};
    EGLConfig config = nullptr;
    EGLint n = 0;
    // eglChooseConfig also succeeds when nothing matches, so the count has to be tested as well.
    if (eglChooseConfig(display, attribs, &config, 1, &n) != EGL_TRUE || n < 1) return nullptr;
    return config;
}

// Tries the X display first and falls back to Mesa's surfaceless platform, which has no windows. A
// null xDisplay in the result is what later tells CreateFramebuffer to make off-screen surfaces
// only. With neither platform the result is a default MP_GL_PLATFORM.
MP_GL_PLATFORM MakePlatform() {
    MP_GL_PLATFORM p;
    const char* name = std::getenv("DISPLAY");
    Display* x = nullptr;
    if (name != nullptr && *name != 0) {
        // Has to come before the other Xlib calls: the one connection is shared by all views,
        // which may be used from different threads.
        XInitThreads();
        x = XOpenDisplay(nullptr);
    }
    if (x != nullptr) {
        p.display = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, x, nullptr);
        if (p.display != EGL_NO_DISPLAY && eglInitialize(p.display, nullptr, nullptr) == EGL_TRUE) {
            p.xDisplay = x;
            p.xRoot = DefaultRootWindow(x);
        } else {
            // Back to "no display", so that the surfaceless attempt below runs; xDisplay was not
            // set yet and stays null.
            p.display = EGL_NO_DISPLAY;
            XCloseDisplay(x);
        }
    }
    if (p.display == EGL_NO_DISPLAY) {
        p.display =
            eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (p.display == EGL_NO_DISPLAY || eglInitialize(p.display, nullptr, nullptr) != EGL_TRUE)
            return MP_GL_PLATFORM{};
    }
    // The bound API is a per-thread setting, but OpenGL ES is also EGL's initial value, so threads
    // that never pass here create ES contexts too.
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint surfaces =
        p.xDisplay != nullptr ? (EGL_WINDOW_BIT | EGL_PBUFFER_BIT) : EGL_PBUFFER_BIT;
    // One configuration for windows and pbuffers alike, because a context is tied to its
    // configuration and a view can change between the two. If only a pbuffer configuration exists,
    // the window attempt in CreateFramebuffer fails and it goes on to a pbuffer.
    p.config = ChooseConfig(p.display, surfaces, EGL_OPENGL_ES2_BIT);
    if (p.config == nullptr && p.xDisplay != nullptr)
        p.config = ChooseConfig(p.display, EGL_PBUFFER_BIT, EGL_OPENGL_ES2_BIT);
    // For the ES 1 context Setup makes when no ES 2 or 3 context can be had. It is asked for
    // pbuffers only.
    p.configEs1 = ChooseConfig(p.display, EGL_PBUFFER_BIT, EGL_OPENGL_ES_BIT);
    p.ok = p.config != nullptr || p.configEs1 != nullptr;
    return p;
}

Display* XDisplayOf(const MP_GL_PLATFORM& p) {
    return static_cast<Display*>(p.xDisplay);
}

}  // namespace

// The static is initialised once even if several threads arrive together, so the display is opened
// a single time for the process.
const MP_GL_PLATFORM& GLPlatform() {
    // Left to the end of the process: views released at exit still need it.
    static const MP_GL_PLATFORM* platform = new MP_GL_PLATFORM(MakePlatform());
    return *platform;
}

// An empty frame is allowed: the surface is then 1 x 1, as each size below 1 is raised to 1.
CGLView::CGLView() : CGLView(MP_VIEW_RECT{0, 0, 0, 0}) {}

CGLView::CGLView(const MP_VIEW_RECT& frame) : m_frame(frame) {
    Setup();
}

// Tries ES 3, then ES 2, then ES 1, and leaves the context not current. A failure is printed, not
// returned: the view stays usable as an object, and DrawFrame gives up later when SetFramebuffer
// or the program is lacking.
void CGLView::Setup() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const MP_GL_PLATFORM& p = GLPlatform();
    if (p.ok) {
        // ES 3 where the configuration has it (for the converted route's
        // blit), else ES 2; the display shader is the same on both.
        EGLint renderable = 0;
        if (p.config != nullptr &&
            eglGetConfigAttrib(p.display, p.config, EGL_RENDERABLE_TYPE, &renderable) == EGL_TRUE &&
            (renderable & EGL_OPENGL_ES3_BIT_KHR) != 0) {
            const EGLint es3[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
            m_context = eglCreateContext(p.display, p.config, EGL_NO_CONTEXT, es3);
            m_es3 = m_context != EGL_NO_CONTEXT;
        }
        const EGLint es2[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        if (m_context == EGL_NO_CONTEXT && p.config != nullptr)
            m_context = eglCreateContext(p.display, p.config, EGL_NO_CONTEXT, es2);
        // True for an ES 3 context too: it means that shaders can be used, and that the context
        // belongs to p.config, not p.configEs1.
        m_es2 = m_context != EGL_NO_CONTEXT;
        if (!m_es2 && p.configEs1 != nullptr) {
            const EGLint es1[] = {EGL_CONTEXT_CLIENT_VERSION, 1, EGL_NONE};
            m_context = eglCreateContext(p.display, p.configEs1, EGL_NO_CONTEXT, es1);
        }
    }
    if (m_context == EGL_NO_CONTEXT) {
        XZ_Print("Failed to create ES context");
    } else if (!SetFramebuffer()) {
        XZ_Print("Failed to set ES context current");
    } else if (m_es2) {
        (void)LoadShaders();
        // Runs whether or not the shaders loaded, because m_software also steers HandsConverted,
        // which needs no program.
        InspectRenderer();
    }
    // A context can be current in one thread at a time; left current here, it could not be taken
    // by a different drawing thread.
    ReleaseCurrent();
    XZ_Print("Init Frame \n");
    m_nCount = 0;
}

// The order matters: GL objects can be deleted only with the context current, the surface goes
// before the context, and the X window goes last because the surface may be built on it.
CGLView::~CGLView() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const MP_GL_PLATFORM& p = GLPlatform();
    if (m_context != EGL_NO_CONTEXT && SetFramebuffer()) {
        if (m_program != 0) glDeleteProgram(m_program);
        // The three names come from a single glGenTextures call, so the first stands for all of
        // them.
        if (m_textures[0] != 0) glDeleteTextures(3, m_textures);
        if (m_pictureFbo != 0) glDeleteFramebuffers(1, &m_pictureFbo);
        if (m_picture != 0) glDeleteTextures(1, &m_picture);
    }
    DeleteFramebuffer();
    if (m_context != EGL_NO_CONTEXT) eglDestroyContext(p.display, m_context);
    if (m_xWindow != 0) {
        XDestroyWindow(XDisplayOf(p), m_xWindow);
        XFlush(XDisplayOf(p));
    }
}

// The surface is dropped while m_context still names the old context; the next SetFramebuffer
// makes one for the new context. Setting the same context again changes nothing.
void CGLView::SetContext(EGLContext context) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (context == m_context) return;
    DeleteFramebuffer();
    m_context = context;
}

// Lets go only of this view's own context, so another one current on the thread is left alone. The
// second test is needed because with nothing current both sides could be EGL_NO_CONTEXT and
// compare equal.
void CGLView::ReleaseCurrent() {
    if (eglGetCurrentContext() == m_context && m_context != EGL_NO_CONTEXT)
        eglMakeCurrent(GLPlatform().display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// An X child window of the host's window, at the view's frame.
void CGLView::EnsureWindowIn(CHostView* host) {
    const MP_GL_PLATFORM& p = GLPlatform();
    Display* x = XDisplayOf(p);
    // X refuses windows with a zero side, so an empty frame gives a 1 x 1 window.
    const unsigned int w = m_frame.width > 0 ? static_cast<unsigned int>(m_frame.width) : 1;
    const unsigned int h = m_frame.height > 0 ? static_cast<unsigned int>(m_frame.height) : 1;
    const unsigned long parent = host->NativeWindow();
    if (m_xWindow == 0) {
        m_xWindow = XCreateSimpleWindow(x, parent, m_frame.x, m_frame.y, w, h, 0, 0, 0);
    } else {
        // The window is kept when the host changes and moved under the new parent, which also
        // brings back one that ParkWindow had put under the root.
        XReparentWindow(x, m_xWindow, parent, m_frame.x, m_frame.y);
        XResizeWindow(x, m_xWindow, w, h);
    }
    m_xParent = parent;
    XMapWindow(x, m_xWindow);
    // Waits until the server has carried out the requests, so that the window exists before EGL
    // builds a surface on it.
    XSync(x, False);
}

// Off the host's window, so that the host may go away: under the root, unmapped.
void CGLView::ParkWindow() {
    // m_xParent is 0 while the window is parked, so a second call does nothing.
    if (m_xWindow == 0 || m_xParent == 0) return;
    m_xParent = 0;
    Display* x = XDisplayOf(GLPlatform());
    XUnmapWindow(x, m_xWindow);
    XReparentWindow(x, m_xWindow, GLPlatform().xRoot, 0, 0);
    // X destroys child windows together with their parent. The server must therefore have done the
    // move before this returns, or the host closing its window would take this one along.
    XSync(x, False);
}

// Makes the surface if there is none yet; with one in place it just reports success, so a change
// of size or host shows only after DeleteFramebuffer.
bool CGLView::CreateFramebuffer() {
    if (m_context == EGL_NO_CONTEXT) return false;
    if (m_surface != EGL_NO_SURFACE) return true;
    const MP_GL_PLATFORM& p = GLPlatform();
    // Must be the configuration the context was made with, or the two cannot be made current
    // together.
    const EGLConfig config = m_es2 ? p.config : p.configEs1;
    CHostView* host = m_host.load();
    m_windowSurface = false;
    if (host != nullptr && host->NativeWindow() != 0 && p.xDisplay != nullptr) {
        EnsureWindowIn(host);
        m_surface = eglCreateWindowSurface(p.display, config,
                                           static_cast<EGLNativeWindowType>(m_xWindow), nullptr);
        m_windowSurface = m_surface != EGL_NO_SURFACE;
    }
    // Reached without a host window, and also when the window surface could not be made.
    // m_windowSurface stays false, so the picture is then handed to the sink if there is one.
    if (m_surface == EGL_NO_SURFACE) {
        const EGLint attribs[] = {EGL_WIDTH, m_frame.width > 0 ? m_frame.width : 1, EGL_HEIGHT,
                                  m_frame.height > 0 ? m_frame.height : 1, EGL_NONE};
        m_surface = eglCreatePbufferSurface(p.display, config, attribs);
    }
    if (m_surface == EGL_NO_SURFACE) {
        XZ_Print("Failed to make complete framebuffer object %x", eglGetError());
        return false;
    }
    // The size is asked of the surface itself, since the frame may be empty or change later while
    // the surface stays as it is.
    eglQuerySurface(p.display, m_surface, EGL_WIDTH, &m_fbWidth);
    eglQuerySurface(p.display, m_surface, EGL_HEIGHT, &m_fbHeight);
    // A new surface holds no picture yet; ReadPixels refuses until DrawFrame has drawn one.
    m_drawn = false;
    return true;
}

// Makes the view's context current on the calling thread, creating the surface if needed. Callers
// follow it with ReleaseCurrent or, in the destructor, DeleteFramebuffer.
bool CGLView::SetFramebuffer() {
    if (m_context == EGL_NO_CONTEXT) return false;
    if (m_surface == EGL_NO_SURFACE && !CreateFramebuffer()) return false;
    if (eglMakeCurrent(GLPlatform().display, m_surface, m_surface, m_context) != EGL_TRUE)
        return false;
    // Acts on the current surface, hence after eglMakeCurrent. With 0 a swap does not wait for the
    // screen's refresh, which would otherwise happen while m_lock is held.
    if (m_windowSurface) eglSwapInterval(GLPlatform().display, 0);
    // GL sets the viewport by itself only the first time a context is made current; a later
    // surface of another size needs it set again.
    glViewport(0, 0, m_fbWidth, m_fbHeight);
    return true;
}

void CGLView::DeleteFramebuffer() {
    if (m_surface == EGL_NO_SURFACE) return;
    const MP_GL_PLATFORM& p = GLPlatform();
    // EGL puts off destroying a surface that is still current, so it is detached first.
    if (eglGetCurrentSurface(EGL_DRAW) == m_surface)
        eglMakeCurrent(p.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroySurface(p.display, m_surface);
    m_surface = EGL_NO_SURFACE;
    m_windowSurface = false;
    m_fbWidth = 0;
    m_fbHeight = 0;
    m_drawn = false;
}

// Swapping shows a window surface's picture, but has no effect on a pbuffer: its pixels stay in
// place and can still be read after this.
bool CGLView::PresentFramebuffer() {
    return m_surface != EGL_NO_SURFACE &&
           eglSwapBuffers(GLPlatform().display, m_surface) == EGL_TRUE;
}

// Returns 0 on failure, with the shader object already deleted, so the caller has nothing to clean
// up for it.
GLuint CGLView::CompileShader(GLenum type, const char* source) {
    GLuint shader = glCreateShader(type);
    if (shader == 0) return 0;
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == 0) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

bool CGLView::LinkProgram(GLuint program) {
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    return ok != 0;
}

bool CGLView::ValidateProgram(GLuint program) {
    glValidateProgram(program);
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    // The length counts the closing zero, so 1 means an empty log.
    if (length > 1) {
        std::vector<char> log(static_cast<size_t>(length));
        glGetProgramInfoLog(program, length, &length, log.data());
        XZ_Print("Program validate log:\n%s", log.data());
    }
    GLint ok = 0;
    glGetProgramiv(program, GL_VALIDATE_STATUS, &ok);
    return ok != 0;
}

// Each failure deletes what was made so far and leaves m_program at 0, which DrawFrame takes as
// having nothing to draw with.
bool CGLView::LoadShaders() {
    m_program = glCreateProgram();
    const GLuint vertex = CompileShader(GL_VERTEX_SHADER, kVertexShader);
    if (vertex == 0) {
        XZ_Print("Failed to compile vertex shader");
        glDeleteProgram(m_program);
        m_program = 0;
        return false;
    }
    const GLuint fragment = CompileShader(GL_FRAGMENT_SHADER, kFragmentShader);
    if (fragment == 0) {
        XZ_Print("Failed to compile fragment shader");
        glDeleteShader(vertex);
        glDeleteProgram(m_program);
        m_program = 0;
        return false;
    }
    glAttachShader(m_program, vertex);
    glAttachShader(m_program, fragment);
    // Takes effect only at the next link, so it must stay before LinkProgram; DrawPlanes feeds the
    // corners to attribute 0.
    glBindAttribLocation(m_program, 0, "position");
    if (!LinkProgram(m_program)) {
        XZ_Print("Failed to link program: %d", m_program);
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        glDeleteProgram(m_program);
        m_program = 0;
        return false;
    }
    // The order Y, U, V is shared with the planes array in DrawPlanes, where the same index picks
    // the texture and its unit.
    m_uniforms[0] = glGetUniformLocation(m_program, "Ytexture");
    m_uniforms[1] = glGetUniformLocation(m_program, "Utexture");
    m_uniforms[2] = glGetUniformLocation(m_program, "Vtexture");
    // Shaders attached to a program are only marked here and go away with the program.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    glGenTextures(3, m_textures);
    return true;
}

// With the context current, after the shaders: what the renderer is and
// whether the converted route can run (ES 3 blits from a B, G, R, A texture).
void CGLView::InspectRenderer() {
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // Mesa's software rasterisers run fragment shaders on the CPU; for them Route::Automatic
    // prefers the CPU conversion.
    m_software = renderer != nullptr && (std::strstr(renderer, "llvmpipe") != nullptr ||
                                         std::strstr(renderer, "softpipe") != nullptr);
    m_readsBgra = HasExtension("GL_EXT_read_format_bgra");
    // ES 3 is needed for glBlitFramebuffer, the extension for uploading the converted B, G, R, A
    // bytes as they are.
    m_canConvert = m_es3 && HasExtension("GL_EXT_texture_format_BGRA8888");
    if (!m_canConvert) return;
    glGenTextures(1, &m_picture);
    glGenFramebuffers(1, &m_pictureFbo);
    m_canConvert = m_picture != 0 && m_pictureFbo != 0;
}

void CGLView::SetRoute(Route route) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_route = route;
}

CGLView::Route CGLView::LastRoute() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_lastRoute;
}

// Only for pictures the converters accept: even sides of at least 2. A 705 x 576 picture, for
// example, goes to DrawPlanes even with Route::Converted set. It takes no lock; DrawFrame holds
// it.
bool CGLView::CanConvert(uint32_t width, uint32_t height) const {
    const bool wanted = m_route == Route::Converted || (m_route == Route::Automatic && m_software);
    return wanted && m_canConvert && width >= 2 && height >= 2 && width % 2 == 0 && height % 2 == 0;
}

// Without a picture or with a zero size nothing happens, and the count stays as it was. The sink
// path is tested first because it needs neither a context nor a surface.
void CGLView::DrawFrame(const uint8_t* picture, uint32_t width, uint32_t height,
                        const MP_PREPARED_HEAD* prepared) {
    if (picture == nullptr || width == 0 || height == 0) return;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CHostView* host = m_host.load();
    if (host != nullptr && HandsConverted(*host, width, height)) {
        ++m_nCount;
        HandConverted(*host, picture, width, height, prepared);
        return;
    }
    // The old surface is replaced here, on the drawing thread, and not in LayoutSubviews or
    // MovedToHost. On the sink path the mark simply stays set until a picture is drawn again.
    if (m_surfaceStale) {
        DeleteFramebuffer();
        m_surfaceStale = false;
    }
    if (!SetFramebuffer()) {
        ReleaseCurrent();
        return;
    }
    ++m_nCount;
    if (m_es2 && m_program != 0) {
        // Planes of odd widths have rows of any length.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        if (CanConvert(width, height)) {
            DrawConverted(picture, width, height);
        } else {
            DrawPlanes(picture, width, height);
        }
        (void)PresentFramebuffer();
        // After this ReadPixels may read the surface.
        m_drawn = true;
        CHostView* host = m_host.load();
        if (host != nullptr && !m_windowSurface && host->HasPictureSink()) HandOut(host);
    }
    ReleaseCurrent();
}

// The surface's size: the view's frame (as the surface is made).
void CGLView::SurfaceSize(uint32_t* width, uint32_t* height) const {
    *width = m_frame.width > 0 ? static_cast<uint32_t>(m_frame.width) : 1;
    *height = m_frame.height > 0 ? static_cast<uint32_t>(m_frame.height) : 1;
}

// Whether the picture goes to the host's sink as the CPU converts it, not
// drawn: the converted route at the surface's size, which the surface would
// only have copied (a view no larger than the picture). A view that shows
// the picture larger has it scaled by the context's blit, and one drawn by
// the shader keeps the shader's pixels: both are drawn and read back.
bool CGLView::HandsConverted(CHostView& host, uint32_t width, uint32_t height) const {
    // Unlike CanConvert this does not ask for m_canConvert, since neither a texture nor a blit is
    // involved.
    const bool wanted = m_route == Route::Converted || (m_route == Route::Automatic && m_software);
    if (!wanted || width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0) return false;
    uint32_t w = 0, h = 0;
    SurfaceSize(&w, &h);
    // Areas are compared, not sides: for a 704 x 576 picture (405504 pixels) a 1000 x 400 view
    // (400000) counts as smaller although it is wider. At equal area only the very same size
    // passes the next test. DrawConverted draws the same line.
    const bool shrink = static_cast<int64_t>(w) * h < static_cast<int64_t>(width) * height;
    if (!shrink && (w != width || h != height)) return false;
    return host.NativeWindow() == 0 && host.HasPictureSink();
}

// Does the conversion ahead of DrawFrame and leaves it in the node's second buffer, a head
// followed by the pixels, for HandConverted to copy. Every early return is harmless to the picture
// shown: without fitting prepared pixels HandConverted converts for itself.
void CGLView::PrepareConverted(DATA_NODE* node, const uint8_t* picture, uint32_t width,
                               uint32_t height) {
    if (node == nullptr || picture == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CHostView* host = m_host.load();
    if (host == nullptr || !HandsConverted(*host, width, height)) return;
    uint32_t w = 0, h = 0;
    SurfaceSize(&w, &h);
    // Reckoned in 64 bits because the buffer's size is a 32-bit number: a 704 x 576 view needs
    // 1622016 bytes plus the head, but a huge frame could pass the limit and wrap.
    const uint64_t bytes = sizeof(MP_PREPARED_HEAD) + static_cast<uint64_t>(w) * h * 4;
    if (bytes > UINT32_MAX) return;
    // The capacity is checked before the head is read, as the buffer may be too small to hold one.
    if (node->pBuf2 != nullptr && node->nBuf2Cap >= sizeof(MP_PREPARED_HEAD)) {
        const auto* head = reinterpret_cast<const MP_PREPARED_HEAD*>(node->pBuf2);
        if (head->width == w && head->height == h && head->fromWidth == width &&
            head->fromHeight == height)
            return;  // another view of this size prepared them
    }
    if (!CDataList::GrowSecond(node, static_cast<uint32_t>(bytes))) return;
    // Fetched after the growth, because the buffer can be missing before it.
    auto* head = reinterpret_cast<MP_PREPARED_HEAD*>(node->pBuf2);
    uint8_t* pixels = node->pBuf2 + sizeof(MP_PREPARED_HEAD);
    if (w == width && h == height)
        displayconvert::Yv12ToBgra(picture, width, height, pixels);
    else
        displayconvert::Yv12ToBgraScaled(picture, width, height, pixels, w, h);
    // These four sizes are what the test above and HandConverted compare; a view of another size,
    // or a picture of another size, does not match them.
    head->width = w;
    head->height = h;
    head->fromWidth = width;
    head->fromHeight = height;
}

// The picture converted at the surface's size straight into the hand-over,
// or the pixels prepared for that size taken as they are. The surface no
// longer shows the last picture: it is not read back.
void CGLView::HandConverted(CHostView& host, const uint8_t* picture, uint32_t width,
                            uint32_t height, const MP_PREPARED_HEAD* prepared) {
    m_lastRoute = Route::Converted;
    m_drawn = false;
    uint32_t w = 0, h = 0;
    SurfaceSize(&w, &h);
    // The buffer is a member, so pictures of an unchanged size reuse its memory.
    m_handout.bgra.resize(static_cast<size_t>(w) * h * 4);
    // All four sizes must agree: the view may have been resized since the pixels were prepared.
    // Equal sizes also mean that w x h x 4 bytes follow the head, just what is copied.
    if (prepared != nullptr && prepared->width == w && prepared->height == h &&
        prepared->fromWidth == width && prepared->fromHeight == height)
        std::memcpy(m_handout.bgra.data(), reinterpret_cast<const uint8_t*>(prepared + 1),
                    m_handout.bgra.size());
    else if (w == width && h == height)
        displayconvert::Yv12ToBgra(picture, width, height, m_handout.bgra.data());
    else
        displayconvert::Yv12ToBgraScaled(picture, width, height, m_handout.bgra.data(), w, h);
    m_handout.width = static_cast<int32_t>(w);
    m_handout.height = static_cast<int32_t>(h);
    (void)host.DeliverPicture(m_handout);
}

// Reads the current surface in GL's row order, bottom row first, and reports through bgra which
// byte order came back. B, G, R, A is asked for where the context offers it, as it saves HandOut
// the swap.
bool CGLView::ReadSurface(std::vector<uint8_t>* bottomUp, bool* bgra) {
    const size_t bytes = static_cast<size_t>(m_fbWidth) * static_cast<size_t>(m_fbHeight) * 4;
    if (bytes == 0) return false;
    bottomUp->resize(bytes);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    *bgra = m_readsBgra;
    glReadPixels(0, 0, m_fbWidth, m_fbHeight, *bgra ? GL_BGRA_EXT : GL_RGBA, GL_UNSIGNED_BYTE,
                 bottomUp->data());
    // glGetError reports errors recorded since it was last asked, so one raised by an earlier GL
    // call makes this false too.
    return glGetError() == GL_NO_ERROR;
}

// With the context current, after a picture: the surface to the host's sink,
// rows top first as B, G, R, A.
void CGLView::HandOut(CHostView* host) {
    bool bgra = false;
    // When the reading fails the sink gets nothing for this picture.
    if (!ReadSurface(&m_readBack, &bgra)) return;
    const size_t row = static_cast<size_t>(m_fbWidth) * 4;
    m_handout.bgra.resize(m_readBack.size());
    for (int32_t y = 0; y < m_fbHeight; ++y) {
        // Turns the rows over: with a height of 576, output row 0 comes from row 575 of the
        // reading.
        const uint8_t* from = m_readBack.data() + static_cast<size_t>(m_fbHeight - 1 - y) * row;
        uint8_t* to = m_handout.bgra.data() + static_cast<size_t>(y) * row;
        if (bgra) {
            std::memcpy(to, from, row);
            continue;
        }
        for (size_t x = 0; x < row; x += 4) {
            // R, G, B, A to B, G, R, A: the first and third bytes change places.
            to[x] = from[x + 2];
            to[x + 1] = from[x + 1];
            to[x + 2] = from[x];
            to[x + 3] = from[x + 3];
        }
    }
    m_handout.width = m_fbWidth;
    m_handout.height = m_fbHeight;
    (void)host->DeliverPicture(m_handout);
}

// Uploads the three planes and lets the shader convert them while drawing over the whole surface.
// Needs the context current and GL_UNPACK_ALIGNMENT at 1, both set up by DrawFrame.
void CGLView::DrawPlanes(const uint8_t* picture, uint32_t width, uint32_t height) {
    m_lastRoute = Route::Shader;
    glUseProgram(m_program);
    const size_t a = static_cast<size_t>(width) * height;
    // The picture stores V before U, so the U pointer is the farther one: at 704 x 576 Y takes
    // 405504 bytes, V starts at 405504 and U at 506880.
    const uint8_t* planes[3] = {picture, picture + a * 5 / 4, picture + a};
    const GLsizei w[3] = {static_cast<GLsizei>(width), static_cast<GLsizei>(width / 2),
                          static_cast<GLsizei>(width / 2)};
    const GLsizei h[3] = {static_cast<GLsizei>(height), static_cast<GLsizei>(height / 2),
                          static_cast<GLsizei>(height / 2)};
    // Texture storage is allocated only when the picture's size changes; otherwise the planes are
    // written into the existing storage.
    const bool resized = width != m_texWidth || height != m_texHeight;
    // At 1:1 every pixel centre is a luma texel centre: nearest sampling
    // gives the same picture for less. Chroma is magnified and stays linear.
    const bool oneToOne =
        static_cast<int64_t>(width) == m_fbWidth && static_cast<int64_t>(height) == m_fbHeight;
    const GLint lumaFilter = oneToOne ? GL_NEAREST : GL_LINEAR;
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, m_textures[i]);
        if (resized) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, w[i], h[i], 0, GL_LUMINANCE,
                         GL_UNSIGNED_BYTE, planes[i]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        } else {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w[i], h[i], GL_LUMINANCE, GL_UNSIGNED_BYTE,
                            planes[i]);
        }
        // Needed after a resize, which has just set the luma to linear, and also when only the
        // surface has changed so that 1:1 begins or ends.
        if (i == 0 && (resized || lumaFilter != m_lumaFilter)) {
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, lumaFilter);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, lumaFilter);
            m_lumaFilter = lumaFilter;
        }
        // Sampler i reads texture unit i. glUniform1i sets the program in use, hence glUseProgram
        // above.
        glUniform1i(m_uniforms[i], i);
    }
    // Stored after the loop, since all three textures depend on the same comparison.
    m_texWidth = width;
    m_texHeight = height;
    // The corners are read from this array at the draw call, with no buffer object; being a
    // constant, it is still there then.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kSquare);
    glEnableVertexAttribArray(0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glUseProgram(0);
}

// Converts into m_bgra, uploads that as a texture and blits it to the surface, with no shader
// involved. Called only when CanConvert agreed, which ensures ES 3, the texture format and even
// sizes.
void CGLView::DrawConverted(const uint8_t* picture, uint32_t width, uint32_t height) {
    m_lastRoute = Route::Converted;
    // A surface smaller than the picture gets only the pixels it shows,
    // sampled as the shader samples the planes; a larger one the picture,
    // scaled by the blit.
    const bool shrink =
        static_cast<int64_t>(m_fbWidth) * m_fbHeight < static_cast<int64_t>(width) * height &&
        m_fbWidth > 0 && m_fbHeight > 0;
    const uint32_t tw = shrink ? static_cast<uint32_t>(m_fbWidth) : width;
    const uint32_t th = shrink ? static_cast<uint32_t>(m_fbHeight) : height;
    const size_t bytes = static_cast<size_t>(tw) * th * 4;
    if (m_bgra.size() != bytes) m_bgra.resize(bytes);
    if (shrink)
        displayconvert::Yv12ToBgraScaled(picture, width, height, m_bgra.data(), tw, th);
    else
        displayconvert::Yv12ToBgra(picture, width, height, m_bgra.data());
    const auto w = static_cast<GLsizei>(tw);
    const auto h = static_cast<GLsizei>(th);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_picture);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_pictureFbo);
    // Storage, filters and the attachment to m_pictureFbo are set up once per size; later pictures
    // only replace the pixels.
    if (tw != m_pictureWidth || th != m_pictureHeight) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_BGRA_EXT, w, h, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE,
                     m_bgra.data());
        // The default minifying filter expects mipmaps, which this texture lacks. The scaling is
        // governed by the filter given to the blit.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_picture,
                               0);
        if (glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            // Not readable here: the shader draws this view from now on.
            XZ_Print("Failed to make complete framebuffer object %x",
                     glCheckFramebufferStatus(GL_READ_FRAMEBUFFER));
            // The read binding goes back to the surface before DrawPlanes takes over, so that
            // HandOut reads the surface afterwards. This picture is still drawn, and m_lastRoute
            // becomes Route::Shader.
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            m_canConvert = false;
            m_pictureWidth = 0;
            m_pictureHeight = 0;
            DrawPlanes(picture, width, height);
            return;
        }
        m_pictureWidth = tw;
        m_pictureHeight = th;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA_EXT, GL_UNSIGNED_BYTE, m_bgra.data());
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The texture holds the top row first, the surface counts rows from the
    // bottom: the blit turns it over (which the renderer does as a straight
    // copy when the sizes match). Other sizes are scaled to the whole view,
    // as the shader's square is.
    const bool oneToOne =
        static_cast<int64_t>(tw) == m_fbWidth && static_cast<int64_t>(th) == m_fbHeight;
    // The destination's top and bottom are swapped to turn the picture over: on a surface 576
    // high, texture row 0 lands in surface row 575.
    glBlitFramebuffer(0, 0, w, h, 0, m_fbHeight, m_fbWidth, 0, GL_COLOR_BUFFER_BIT,
                      oneToOne ? GL_NEAREST : GL_LINEAR);
    // GL_FRAMEBUFFER resets both the read and the draw binding; with m_pictureFbo left bound,
    // ReadSurface would read the texture instead of the surface.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Frees nothing; taking the lock makes the caller wait for a drawing in progress on another
// thread.
void CGLView::ReleaseData() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
}

MP_VIEW_RECT CGLView::Frame() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_frame;
}

// Moves the X window at once but leaves the EGL surface and its recorded size alone;
// LayoutSubviews asks for a new one. HandsConverted and HandConverted go by the frame, so the sink
// path follows the new size from the next picture.
void CGLView::SetFrame(const MP_VIEW_RECT& frame) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_frame = frame;
    if (m_xWindow != 0) {
        Display* x = XDisplayOf(GLPlatform());
        XMoveResizeWindow(x, m_xWindow, frame.x, frame.y,
                          frame.width > 0 ? static_cast<unsigned int>(frame.width) : 1,
                          frame.height > 0 ? static_cast<unsigned int>(frame.height) : 1);
        XFlush(x);
    }
}

// Only sets the mark, so it can be called from a thread that has no context; DrawFrame does the
// work.
void CGLView::LayoutSubviews() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_surfaceStale = true;
}

void CGLView::MovedToHost(CHostView* host) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Later draws call through this pointer, so the host must stay alive for as long as it is set.
    // The window is parked unless it already sits in the new host's window; EnsureWindowIn brings
    // it back when the next surface is made.
    m_host = host;
    m_surfaceStale = true;
    // Off the old window at once: its owner may destroy it after this.
    if (host == nullptr || host->NativeWindow() != m_xParent) ParkWindow();
}

// Gives the last drawn picture as R, G, B, A, top row first. On failure the outputs are left
// untouched.
bool CGLView::ReadPixels(std::vector<uint8_t>* rgba, int32_t* width, int32_t* height) {
    if (rgba == nullptr || width == nullptr || height == nullptr) return false;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Window surfaces are refused because their contents are undefined after a swap. After a
    // picture handed over without drawing m_drawn is false, so this fails then as well.
    if (!m_drawn || m_windowSurface || !SetFramebuffer()) {
        ReleaseCurrent();
        return false;
    }
    const size_t row = static_cast<size_t>(m_fbWidth) * 4;
    std::vector<uint8_t> bottomUp(row * static_cast<size_t>(m_fbHeight));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // R, G, B, A bytes can be read in every ES context with such a surface, so no extension is
    // consulted here.
    glReadPixels(0, 0, m_fbWidth, m_fbHeight, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    const bool ok = glGetError() == GL_NO_ERROR;
    // The rows are in bottomUp by now, so the turning over below needs no context.
    ReleaseCurrent();
    if (!ok) return false;
    rgba->resize(bottomUp.size());
    for (int32_t y = 0; y < m_fbHeight; ++y)
        std::memcpy(rgba->data() + static_cast<size_t>(y) * row,
                    bottomUp.data() + static_cast<size_t>(m_fbHeight - 1 - y) * row, row);
    *width = m_fbWidth;
    *height = m_fbHeight;
    return true;
}

}  // namespace mp
