#pragma once
// The updater's desktop notices (that new versions of Kveldor programs are on the server, what an
// unattended update installed): one notification posted through the freedesktop Notifications
// service (org.freedesktop.Notifications on the session bus), whose click or Open button starts
// the updater's window.
//
// ShowNotice() posts one and waits in an event loop of its own until the user opens it (the
// program is then started as WindowStart.h tells: detached, with no arguments, in a systemd scope
// of its own where a service manager is on the bus, or else waited for), the
// notice is closed (by the user, the desktop or its expiry), or the longest wait has passed (the
// notice is then withdrawn, since nobody would act on its button). It returns 0 then, and
// ShowNewVersionsNotice() 0 at once for an empty list. It returns 1 with one readable line on err, and
// nothing posted, when there is no session bus (DBUS_SESSION_BUS_ADDRESS unset and no bus at
// $XDG_RUNTIME_DIR/bus, or the bus cannot be reached), when no notification service answers (no
// owner of the name and none the bus can start) or the service refuses the notice; and 1 when
// the program could not be started (the line then also goes to the session log). Called on the
// thread of an existing QCoreApplication (or QApplication); each call opens a bus connection of
// its own and closes it before it returns.
//
// The notice: app name "hentraEn", the installed icon "no.kveldor.hentraen", the summary and body
// given (plain text: the characters markup would read are escaped), the actions "default" and
// "open" (both labelled Open), the hint desktop-entry naming the menu entry, and the service's own
// expiry.
#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

struct NoticeOptions {
    // The path of what Open starts; empty: this program, by the path it was started from
    // (platform::StartedProgram()), which is the new build after an upgrade replaced the file.
    std::string Program;
    // How long the notice is waited on before it is withdrawn.
    std::chrono::milliseconds LongestWait = std::chrono::hours(1);
    // Runs once, as soon as the service has accepted the notice (answered with its id): what it
    // names has then been shown, even if the wait for the user is cut short later.
    std::function<void()> OnPosted;
};

// body: lines separated by '\n'.
int ShowNotice(const std::string& summary, const std::string& body, std::ostream& err,
               const NoticeOptions& options = {});

// The notice of new versions: summary "New versions of Kveldor programs", the captions
// comma-separated as the body. An empty list posts nothing and returns 0.
int ShowNewVersionsNotice(const std::vector<std::string>& captions, std::ostream& err,
                          const NoticeOptions& options = {});
