// Test hooks of the FFmpeg load (ffmpeg_library.h), for tests only.
#pragma once

#include <string>
#include <vector>

namespace Sonolith::decoder::testing {

// Before the first load in the process: the libraries to load in place of
// the build's libavutil and libavcodec, in that order (a name that no library
// has makes the load fail, as on a system without FFmpeg). No effect once
// loading has been tried.
void SetFfmpegLibrariesForTest(std::vector<std::string> names);

}  // namespace Sonolith::decoder::testing
