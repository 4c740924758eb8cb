// FFmpeg's libraries, loaded when the first file that needs them is opened,
// not with the plug-in: a host loads its plug-ins at start-up, and FFmpeg's
// libraries pull in about ninety more, which only the codecs that FFmpeg
// alone decodes need.
//
// The engine calls FFmpeg's functions by their own names. Its library links
// no FFmpeg library; it defines each function it calls itself (ffmpeg_library.cpp,
// one row per function, hidden from every other library) as a call through a
// pointer that the one load resolves. A file whose codec the project's own
// decoders serve therefore never loads FFmpeg.
#pragma once

namespace Sonolith::decoder {

// Loads libavutil and libavcodec, of the major versions the build's headers
// name, on the first call: once per process, safe from any thread, never
// unloaded. Resolves every FFmpeg function the engine calls and then installs
// its FFmpeg message callback (ffmpeg_log.h). True when all of that
// succeeded. Otherwise false, on this call and every later one, and the
// failure is reported once through the platform's assertion report, naming the
// library and the loader's reason.
bool LoadFfmpeg();

// Whether FFmpeg is loaded, without loading it.
bool FfmpegLoaded();

}  // namespace Sonolith::decoder
