#pragma once
// FFmpeg's libraries are not linked into the program: they and the fifty-odd libraries they
// bring (every codec FFmpeg can use) would load before the window could show. They are opened
// at their first use instead, or earlier by `load` once the window is up; the functions this
// program calls are forwarded to them from ffmpeg.cpp.

namespace sm::ffmpeg {

// Opens the libraries now (once; later calls return at once). Ends the program with a message
// when they cannot be opened, as a missing library at start did.
void load();

}  // namespace sm::ffmpeg
