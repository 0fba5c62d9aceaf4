/*
 * Runs a table of GL renderer names, each with the text of a request, through choose_compositing
 * and compares the policy and, where a row gives one, the line that reports it. A row's renderer
 * is a value or an error, so a failed read takes the same path as a name. One row of the table
 * comes out as always: a hardware renderer asked with exactly "1". The rows share no state, so
 * their order does not matter.
 */
#include "compositing.hpp"

#include <gtest/gtest.h>

namespace qor::shell {
namespace {

// Words make a failed comparison readable in the test's output; a value other than always is shown
// as never.
const char* text(Compositing policy) { return policy == Compositing::always ? "always" : "never"; }

// Only a hardware renderer composites, and only when asked; whatever is unknown paints.
TEST(CompositingChoice, CompositesOnlyOnAHardwareRendererWhenAsked) {
    // The error side of an Outcome; its text has to come back in the line of the last row.
    const Outcome<std::string> failed = std::unexpected(std::string("eglInitialize failed"));
    struct Case {
        const char* name;
        Outcome<std::string> renderer;
        const char* request;
        Compositing policy;
        // Null where a row checks the policy alone; the loop then skips the comparison of the
        // line.
        const char* line;
    };
    const Case cases[] = {
        {"llvmpipe", "llvmpipe (LLVM 15.0.6, 256 bits)", nullptr, Compositing::never,
         "compositing: never (software GL renderer \"llvmpipe (LLVM 15.0.6, 256 bits)\")"},
        {"llvmpipe, asked", "llvmpipe (LLVM 15.0.6, 256 bits)", "1", Compositing::never,
         "compositing: never (software GL renderer \"llvmpipe (LLVM 15.0.6, 256 bits)\"; "
         "QOR_GPU_COMPOSITING=1 is ignored)"},
        {"softpipe, asked", "softpipe", "1", Compositing::never, nullptr},
        {"swrast, asked", "Mesa swrast", "1", Compositing::never, nullptr},
        {"classic software rasteriser", "Software Rasterizer", "1", Compositing::never, nullptr},
        {"zink on lavapipe", "zink (llvmpipe (LLVM 15.0.6, 256 bits))", "1", Compositing::never,
         nullptr},
        {"SwiftShader", "ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device))", "1",
         Compositing::never, nullptr},
        {"a GPU", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", nullptr, Compositing::never,
         "compositing: never (GL renderer \"Mesa Intel(R) UHD Graphics 620 (KBL GT2)\"; "
         "QOR_GPU_COMPOSITING=1 turns it on)"},
        {"a GPU, asked", "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", "1",
         Compositing::always,
         "compositing: always (GL renderer \"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, "
         "6.1.0-18-amd64)\", QOR_GPU_COMPOSITING=1)"},
        {"a GPU, asked with 0", "NVIDIA GeForce GTX 1060/PCIe/SSE2", "0", Compositing::never,
         nullptr},
        {"a GPU, asked with nothing", "NVIDIA GeForce GTX 1060/PCIe/SSE2", "", Compositing::never,
         nullptr},
        {"a GPU, asked with yes", "NVIDIA GeForce GTX 1060/PCIe/SSE2", "yes", Compositing::never,
         nullptr},
        {"empty name, asked", "", "1", Compositing::never,
         "compositing: never (no GL renderer read: empty name)"},
        {"failed read, asked", failed, "1", Compositing::never,
         "compositing: never (no GL renderer read: eglInitialize failed)"},
    };
    for (const Case& c : cases) {
        const CompositingChoice choice = choose_compositing(c.renderer, c.request);
        EXPECT_STREQ(text(choice.policy), text(c.policy)) << c.name;
        if (c.line) {
            EXPECT_EQ(choice.line, c.line) << c.name;
        }
    }
}

}  // namespace
}  // namespace qor::shell
