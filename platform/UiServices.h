#pragma once
// Application-wide user-interface services (message box, mouse cursor, key state, monitors)
// behind one small interface, so the runtime can use them without a window toolkit. The
// program installs the Qt implementation at start; until then the fallback writes messages to
// standard error, reports no keys, and reports one 1024x768 monitor that is also the work
// area. Tests install a recording stand-in.
#include <string>
#include <vector>

namespace platform {

enum class CursorShape { Default, Busy };

struct Rect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool operator==(const Rect&) const = default;
};

struct KeyState {
    bool Ctrl = false;
    bool Shift = false;
};

class UiServices {
public:
    virtual ~UiServices() = default;
    // A modal box with an OK button, centred on the screen.
    virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
    // The same box without waiting for the answer: the caller goes on at once.
    virtual void ShowNotice(const std::string& text, const std::string& caption) { ShowMessage(text, caption); }
    // Busy shows the hourglass; Default clears every override.
    virtual void SetCursor(CursorShape shape) = 0;
    virtual CursorShape Cursor() const = 0;
    virtual KeyState Keys() const = 0;
    // Full geometry of each monitor, in the platform's order.
    virtual std::vector<Rect> Monitors() const = 0;
    // Work area of the primary monitor.
    virtual Rect PrimaryWorkArea() const = 0;
    // Work area of each monitor, in the order of Monitors(). By default the first monitor's is
    // PrimaryWorkArea() and the others have no task bars.
    virtual std::vector<Rect> WorkAreas() const;
    // Whether a window can be put at a place and its place read back: not on native Wayland,
    // where the compositor places every window and a window's position reads as 0,0.
    virtual bool CanPlaceWindows() const { return true; }
    // Whether there is a screen at all: a run without window has none, and what it reports of
    // monitors says nothing of where the user's windows fit.
    virtual bool HasScreen() const { return true; }
};

// The services in force. Never null.
UiServices& Ui();

// Installs services (not owned); nullptr returns to the fallback.
void InstallUi(UiServices* services);

} // namespace platform
