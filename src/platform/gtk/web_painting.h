#pragma once
// How the web views paint. WebKit paints through OpenGL whenever it can open a display for it,
// even when the only OpenGL there is a software rasteriser (a machine without a GPU: a virtual
// machine, a remote session, a headless X server). Rasterising through software OpenGL costs
// several times the processor time of Skia's own painting on the CPU, and the grid's thumbnails
// wait behind it; so without a GPU the views paint on the CPU. A machine with a GPU has a DRM
// render node.

#include <filesystem>

namespace quorvel::platform {

// Whether `dri_dir` (the system's "/dev/dri") lists no render node ("renderD…").
bool lacks_render_node(const std::filesystem::path& dri_dir);

// Asks WebKit to paint on the CPU (WEBKIT_SKIA_ENABLE_CPU_RENDERING=1, inherited by the web
// processes it starts) when `dri_dir` lists no render node and the variable is not set already:
// a user's own choice stays. Called before the first web view exists. True when it asked.
bool choose_web_painting(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace quorvel::platform
