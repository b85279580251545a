// The updater's entry routine: start the units, create the main window, run until it closes or
// a start-up download asks the program to end.
#include "app/CommandLine.h"
#include "app/DisplayPlatform.h"
#include "app/FirstPaint.h"
#include "app/Headless.h"
#include "app/Pictures.h"
#include "app/ProgramsFolder.h"
#include "app/Units.h"
#include "app/update.h"
#include "dialogs/Application.h"
#include "dialogs/Fonts.h"
#include "download/DownloadForm.h"
#include "download/HttpDownload.h"
#include "platform/CurlLibrary.h"
#include "platform/EndRequest.h"
#include "platform/Environment.h"
#include "platform/FontConfiguration.h"
#include "platform/StartedProgram.h"
#include "platform/qt/QtUiServices.h"

#include <QApplication>
#include <clocale>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Shows the main window and runs the message loop unless the first show already asked to end.
int RunMainWindow(QApplication& app) {
    UpdateForm = CreateForm<TUpdateForm>();
    Milestone("window-built");
    // Asked to end from outside (the session ends, `kill`): as if the user closed the window, so
    // a running download is cancelled and the settings and the session log are saved.
    platform::OnEndRequest([] {
        if (UpdateForm != nullptr) UpdateForm->close();
    });
    // The icon task bars and window switchers show on X11, where they read it from the window;
    // painted in five sizes, it is not part of the first frame and follows it.
    AfterNextPaint(
        *UpdateForm, [] { QApplication::setWindowIcon(ProgramWindowIcon()); },
        std::chrono::milliseconds(500));
    UpdateForm->show();
    Milestone("window-shown");
    int status = ApplicationTerminated() ? ApplicationExitStatus() : app.exec();
    if (ApplicationTerminated()) status = ApplicationExitStatus();
    // A start-up download ends the program itself, with its own status, once its file is decided
    // and in place (or current). Any other end before that (SIGTERM, SIGINT, the window closed
    // while the catalogue, the HEADs or the body were awaited) left the caller without the file:
    // never a success.
    if (!platform::CommandLine().empty() && !ApplicationTerminated()) status = 1;
    platform::OnEndRequest(nullptr);
    // Whatever still runs is dropped before the windows it reports to are gone.
    StopDownloadUnit();
    delete HttpDownloadForm;
    HttpDownloadForm = nullptr;
    delete UpdateForm;
    UpdateForm = nullptr;
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // Before anything else, while the working folder is the one the path was given against: the
    // notice's Open starts the program by this path, also after an upgrade replaced its file.
    platform::RecordStartedProgram(argc > 0 ? argv[0] : nullptr);
    Milestone("main");
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // Answered before anything starts: no display is needed and the settings stay untouched.
    if (AnswerInformationRequest(arguments, std::cout)) return 0;
    const CommandLineRequest request = ReadCommandLine(arguments);
    if (request.What == CommandLineRequest::Kind::Wrong) {
        std::cerr << "hentraEn: " << request.Problem << "\nTry 'hentraEn --help' for the options.\n";
        return 2;
    }
    // LC_TIME and LC_CTYPE from the environment: the user's date formats and character set. Set
    // before the loading threads below start, as the window system's choice is read: neither the
    // locale nor the environment changes while another thread may read it.
    std::setlocale(LC_ALL, "");
    const bool window = request.What == CommandLineRequest::Kind::Window;
    std::string platforms = window ? SelectDisplayPlatform() : std::string();
    // The network library loads on a second thread while the toolkit starts (see below).
    platform::PreloadCurl();
    if (!window) {
        platform::SetCommandLine(arguments);
        return RunWithoutWindow(request, argv[0]);
    }
    // The font configuration too: the first frame waits for neither.
    platform::PreloadFontConfiguration();
    // The command line is the program's own: its first argument is always a file name, even one
    // that reads like a Qt option ("-reverse", "-platform"). Qt sees the program name alone, and
    // the window system we chose; its options stay available through its environment variables
    // (QT_QPA_PLATFORM, ...).
    char platformOption[] = "-platform";
    std::vector<char*> qtArgv{argv[0]};
    if (!platforms.empty()) qtArgv.insert(qtArgv.end(), {platformOption, platforms.data()});
    int qtArgc = static_cast<int>(qtArgv.size());
    qtArgv.push_back(nullptr);
    QApplication app(qtArgc, qtArgv.data());
    // The menu entry's name: how a Wayland compositor ties the window to its entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("no.kveldor.hentraen"));
    platform::QtUiServices ui;
    platform::InstallUi(&ui);
    InstallFontSubstitutes();
    platform::SetCommandLine(arguments);
    platform::IgnoreFileSizeLimitSignal();
    Milestone("toolkit-ready");

    int status = 1;
    if (NetworkLibraryUsable()) {
        UnitLifetime units;
        SettleProgramsFolder(arguments.empty() ? ProgramsFolderUse::Window : ProgramsFolderUse::StartupDownload);
        Milestone("units-started");
        status = RunMainWindow(app);
        Milestone("window-closed");
    }
    Milestone("units-stopped");
    platform::InstallUi(nullptr);
    return status;
}
