#include "app/DisplayPlatform.h"

#include "runtime/textfil.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QStringList>
#include <cstdlib>

namespace {

constexpr const char* PlatformVariable = "QT_QPA_PLATFORM";

DisplayChoice Selected;

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Looks where Qt looks for platform plugins: QT_QPA_PLATFORM_PLUGIN_PATH, the platforms folder
// under each QT_PLUGIN_PATH entry, and the installation's own plugin folder.
bool XcbPluginFound() {
    QStringList folders;
    const QString platformFolder = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!platformFolder.isEmpty()) folders << platformFolder;
    const QString pluginPath = qEnvironmentVariable("QT_PLUGIN_PATH");
    for (const QString& path : pluginPath.split(QDir::listSeparator(), Qt::SkipEmptyParts))
        folders << path + QStringLiteral("/platforms");
    folders << QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    for (const QString& folder : folders) {
        if (QFileInfo::exists(folder + QStringLiteral("/libqxcb.so"))) return true;
    }
    return false;
}

} // namespace

DisplayChoice ChooseDisplayPlatform(const DisplayEnvironment& environment) {
    // Qt treats an empty QT_QPA_PLATFORM as unset, and so do we.
    if (!environment.QtPlatform.empty()) return {"", DisplayReason::UserEnvironment};
    if (environment.WaylandDisplay.empty()) return {"", DisplayReason::NoWayland};
    if (environment.X11Display.empty()) return {"wayland", DisplayReason::NoXWayland};
    if (!environment.XcbPluginFound) return {"wayland", DisplayReason::NoXcbPlugin};
    // Should the X server behind DISPLAY not answer, Qt goes on to the next in the list.
    return {"xcb;wayland", DisplayReason::XWayland};
}

std::string SelectDisplayPlatform() {
    DisplayEnvironment environment;
    environment.QtPlatform = Variable(PlatformVariable);
    environment.WaylandDisplay = Variable("WAYLAND_DISPLAY");
    environment.X11Display = Variable("DISPLAY");
    // The plugin matters only on a Wayland desktop with XWayland; no need to look otherwise.
    environment.XcbPluginFound =
        !environment.WaylandDisplay.empty() && !environment.X11Display.empty() && XcbPluginFound();
    Selected = ChooseDisplayPlatform(environment);
    return Selected.Platforms;
}

std::string DisplayPlatformLogText(const DisplayChoice& choice, const std::string& platformInUse) {
    std::string reason;
    switch (choice.Reason) {
    case DisplayReason::UserEnvironment: reason = "valgt med QT_QPA_PLATFORM"; break;
    case DisplayReason::NoWayland: break;
    case DisplayReason::XWayland:
        reason = platformInUse == "xcb" ? "Wayland-skrivebord, gjennom XWayland" : "XWayland svarte ikke";
        break;
    case DisplayReason::NoXWayland: reason = "XWayland finnes ikke"; break;
    case DisplayReason::NoXcbPlugin: reason = "Qt-tillegget xcb mangler"; break;
    }
    std::string text = "Vindussystem: " + platformInUse;
    if (!reason.empty()) text += " (" + reason + ")";
    return text;
}

void LogDisplayPlatform() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        LogProc("Vindussystem: ingen (kjører uten vindu)");
        return;
    }
    LogProc(DisplayPlatformLogText(Selected, QGuiApplication::platformName().toStdString()));
}
