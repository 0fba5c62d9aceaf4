/*
 * Reads the renderer name through a short-lived EGL display and context that need no window.
 * read_gl_renderer opens the display and calls renderer_on, which creates a context, makes it
 * current and reads the name. Teardown runs in reverse order, context before display, and a failed
 * step comes back as an error text.
 */
#include "gl_renderer.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <string_view>

#include <fmt/format.h>

namespace qor::shell {

namespace {

// Compares whole names between spaces; a plain search for "EGL_KHR_image" would also hit
// "EGL_KHR_image_base". A null list, as from a failed query, counts as empty.
bool has_extension(const char* list, std::string_view name) {
    std::string_view rest = list ? list : "";
    while (!rest.empty()) {
        const auto end = rest.find(' ');
        if (rest.substr(0, end) == name) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

// eglGetError reports on the latest EGL call of this thread and resets the error, so call this
// directly after the failed step, before any other EGL call.
std::string egl_failure(std::string_view step) {
    return fmt::format("{} failed (EGL error 0x{:04x})", step, eglGetError());
}

// The renderer of a context made current on the initialised display.
Outcome<std::string> renderer_on(EGLDisplay display) {
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    // The first extension allows a context without a config, the second allows making it current
    // without a surface. Both are relied on below.
    if (!has_extension(extensions, "EGL_KHR_no_config_context") ||
        !has_extension(extensions, "EGL_KHR_surfaceless_context")) {
        return std::unexpected(std::string("EGL offers no context without a surface"));
    }
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return std::unexpected(egl_failure("eglBindAPI"));
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) return std::unexpected(egl_failure("eglCreateContext"));
    // This text stands when glGetString returns null; the branches below overwrite it.
    Outcome<std::string> out = std::unexpected(std::string("the context names no renderer"));
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        out = std::unexpected(egl_failure("eglMakeCurrent"));
    } else {
        // The string belongs to GL, so it is copied while the context still exists.
        if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) {
            out = std::string(name);
        }
        // Unbinding comes first because EGL puts off destroying a context that is still current on
        // a thread.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(display, context);
    return out;
}

}  // namespace

Outcome<std::string> read_gl_renderer() {
    // EGL_NO_DISPLAY asks for the client extensions, which can be read before a display exists.
    if (!has_extension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS),
                       "EGL_MESA_platform_surfaceless")) {
        return std::unexpected(std::string("EGL offers no surfaceless platform"));
    }
    EGLDisplay display =
        eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) return std::unexpected(egl_failure("eglGetPlatformDisplay"));
    if (!eglInitialize(display, nullptr, nullptr)) {
        return std::unexpected(egl_failure("eglInitialize"));
    }
    Outcome<std::string> out = renderer_on(display);
    eglTerminate(display);
    eglReleaseThread();
    return out;
}

}  // namespace qor::shell
