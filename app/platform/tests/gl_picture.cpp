/*
 * Fills the two halves of an existing X window with flat colours through a short-lived EGL context
 * and presents them with one buffer swap. Setup runs as a chain in which the first failing step
 * writes its reason to `why` and skips the drawing. Whatever was created before that point is then
 * released in reverse order, ending with the X connection.
 */
#include "gl_picture.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <X11/Xlib.h>

namespace gl_picture {

bool drawHalves(const std::string& name, unsigned long window, int width, int height, Rgb left,
                Rgb right, std::string* why) {
    Display* x = XOpenDisplay(name.c_str());
    if (!x) {
        *why = "the display " + name + " does not open";
        return false;
    }
    bool ok = false;
    EGLDisplay d = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, x, nullptr);
    EGLint major = 0, minor = 0;
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
        *why = "no EGL on the display";
    } else {
        const EGLint want[] = {EGL_SURFACE_TYPE,
                               EGL_WINDOW_BIT,
                               EGL_RENDERABLE_TYPE,
                               EGL_OPENGL_ES2_BIT,
                               EGL_RED_SIZE,
                               8,
                               EGL_GREEN_SIZE,
                               8,
                               EGL_BLUE_SIZE,
                               8,
                               EGL_NONE};
        EGLConfig config;
        EGLint n = 0;
        const EGLint es2[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        EGLSurface s = EGL_NO_SURFACE;
        EGLContext c = EGL_NO_CONTEXT;
        // The call can succeed with no match, so n is checked as well.
        if (!eglChooseConfig(d, want, &config, 1, &n) || n != 1) {
            *why = "no EGL configuration for an ES 2 window";
        } else if ((s = eglCreateWindowSurface(d, config, static_cast<EGLNativeWindowType>(window),
                                               nullptr)) == EGL_NO_SURFACE) {
            *why = "no EGL surface on the window";
        } else if ((c = eglCreateContext(d, config, EGL_NO_CONTEXT, es2)) == EGL_NO_CONTEXT ||
                   !eglMakeCurrent(d, s, s, c)) {
            *why = "no ES 2 context";
        } else {
            glViewport(0, 0, width, height);
            // glClear ignores the viewport but obeys the scissor box, so the scissor is what
            // confines each colour to its half.
            glEnable(GL_SCISSOR_TEST);
            glScissor(0, 0, width / 2, height);
            glClearColor(left.r, left.g, left.b, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            // The right half takes the odd column: at width 5 the left gets 2 pixels and the right
            // 3.
            glScissor(width / 2, 0, width - width / 2, height);
            glClearColor(right.r, right.g, right.b, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            ok = eglSwapBuffers(d, s) == EGL_TRUE;
            if (!ok) *why = "the picture was not presented";
            glFinish();
            // A context or surface that is still current is only marked for deletion, so both are
            // unbound before being destroyed.
            eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        // The context can exist here even though making it current failed.
        if (c != EGL_NO_CONTEXT) eglDestroyContext(d, c);
        if (s != EGL_NO_SURFACE) eglDestroySurface(d, s);
        eglTerminate(d);
    }
    XSync(x, False);
    XCloseDisplay(x);
    return ok;
}

}  // namespace gl_picture
