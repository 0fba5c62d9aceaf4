// The name of the GL renderer this machine gives a program without a window, read once
// through a surfaceless EGL context (GLES 2).
#pragma once

#include <string>

#include "platform/texts.hpp"

namespace qor::shell {

// GL_RENDERER of a surfaceless context, or why there is none. Makes the context current on
// this thread for the read and releases everything before it returns.
Outcome<std::string> read_gl_renderer();

}  // namespace qor::shell
