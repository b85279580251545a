#pragma once
// Which of Qt's window systems the program runs on. Our windows are borderless and place
// themselves (saved place, centring, dragging by the title), which native Wayland does not allow:
// there a client can neither move its window nor read back where it stands. So on a Wayland
// desktop that also offers XWayland (DISPLAY is set) the program runs as an X11 client, and
// only without XWayland natively on Wayland, where the compositor places the windows. A
// platform the user chose (QT_QPA_PLATFORM) is always kept; the command line is the program's own
// and never reaches Qt.
#include <string>

// What the choice looks at. Empty strings stand for unset variables.
struct DisplayEnvironment {
    std::string QtPlatform;       // QT_QPA_PLATFORM
    std::string WaylandDisplay;   // WAYLAND_DISPLAY
    std::string X11Display;       // DISPLAY
    bool XcbPluginFound = false;  // Qt's xcb platform plugin is installed
};

enum class DisplayReason {
    UserEnvironment, // QT_QPA_PLATFORM
    NoWayland,       // not a Wayland desktop: Qt's own choice
    XWayland,        // Wayland with XWayland: X11, where windows keep their places
    NoXWayland,      // Wayland without DISPLAY
    NoXcbPlugin,     // Wayland with DISPLAY, but Qt's xcb plugin is missing
};

struct DisplayChoice {
    // The platform list handed to Qt (QT_QPA_PLATFORM's syntax, tried in order); empty leaves
    // the choice to Qt.
    std::string Platforms;
    DisplayReason Reason = DisplayReason::NoWayland;
};

DisplayChoice ChooseDisplayPlatform(const DisplayEnvironment& environment);

// Reads the environment and returns the choice as the value of the QApplication's "-platform"
// argument; empty leaves it to Qt. The environment itself is never changed: threads started at
// the top of main read it, and the programs we start see the environment we were given.
std::string SelectDisplayPlatform();

// The session-log line: the platform actually in use, and why. When X11 was asked for but Qt
// fell back to Wayland (XWayland did not answer), the line says so.
std::string DisplayPlatformLogText(const DisplayChoice& choice, const std::string& platformInUse);

// Logs that line for this run (the choice SelectDisplayPlatform made, the platform Qt runs on).
void LogDisplayPlatform();
