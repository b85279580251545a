#pragma once
// The system's font configuration, read ahead. The first text a window lays out makes the toolkit
// initialise fontconfig, which parses every file under /etc/fonts and loads the font cache:
// a few milliseconds on the thread that draws the first frame. PreloadFontConfiguration() does
// that work on a second thread while the toolkit starts; fontconfig is thread-safe, keeps one
// configuration per process, and whoever asks later finds it made.
namespace platform {

// Returns at once; nothing after the first call. The thread is joined at exit.
void PreloadFontConfiguration();

} // namespace platform
