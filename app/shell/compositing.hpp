// Whether the web view composites its layers in GL or paints directly: chosen once at start
// from the machine's GL renderer. Software GL composites far slower than direct painting, so
// only a hardware renderer may composite, and only when the user asks for it.
#pragma once

#include <string>
#include <string_view>

#include "platform/texts.hpp"

namespace qor::shell {

// The environment variable that asks for compositing on a hardware renderer: "1" asks.
inline constexpr char kGpuCompositingVariable[] = "QOR_GPU_COMPOSITING";

enum class Compositing { never, always };

struct CompositingChoice {
    Compositing policy = Compositing::never;
    std::string line;  // the choice and why, for standard error
};

// Whether the renderer's name is one of the software rasterisers (llvmpipe, softpipe, swrast,
// SwiftShader, ...), in any case.
bool is_software_renderer(std::string_view renderer);

// The choice for the renderer's name (or why it could not be read) and the variable's value
// (null when unset).
CompositingChoice choose_compositing(const Outcome<std::string>& renderer, const char* request);

}  // namespace qor::shell
