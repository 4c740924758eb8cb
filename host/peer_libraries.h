// The peers' libraries, libsndfile and FFmpeg, which the tool loads when a
// command first needs them rather than links: the commands that compare with
// the peers load them, and a command that only asks the plug-in (info,
// decode, formats) runs without them. The tool calls each of their functions
// by its own name (peer_libraries.cpp lists them, one row each).
#pragma once

#include <string>

namespace sonolith_host {

// Loads libsndfile once per process (safe from any thread, never unloaded).
// "" once it is loaded; otherwise, on this call and every later one, what
// failed: the library and the loader's reason.
std::string LoadSndfile();

// Loads libsndfile and FFmpeg's libraries (libavutil, libswresample,
// libavcodec, libavformat), each set once per process, as LoadSndfile.
std::string LoadPeers();

}  // namespace sonolith_host
