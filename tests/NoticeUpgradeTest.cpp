// The real hentraEn's --status --notify, started from a program folder of its own as the daily
// check starts it, while a package upgrade replaces its file (the new build written beside it and
// renamed over it) or removes it, before the user opens the notice. Open then starts what the path
// the check was started by holds now: the new build, or nothing, said in one line on standard error
// and in the session log. The check's exit status is the statuses' own either way: it tells what
// the server has, which a notice that could not open the window does not change.
#include "tests/fixtures/FakeLauncher.h"
#include "tests/fixtures/RecordingNotifications.h"
#include "tests/fixtures/RecordingServiceManager.h"
#include "tests/fixtures/TempWorld.h"
#include "tests/fixtures/TestServer.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr std::time_t ServerTime = 1713188700; // 15 April 2024, 13:45 UTC
constexpr std::time_t OlderBuild = 1706774400; // 1 February 2024
constexpr int StatusNewVersions = 10;

struct CheckRun {
    int ExitStatus = -1;
    std::string Output;
    std::string Errors;
};

class NoticeUpgradeTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(Bin);
        fs::copy_file(HENTRA_BINARY, Program);
        TempWorld::WriteFile(Bin + "/Vokta.exe", "Vokta, an older build");
        const timespec older[2] = {{OlderBuild, 0}, {OlderBuild, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (Bin + "/Vokta.exe").c_str(), older, 0), 0);
        Server.Serve("/ftp/64/Vokta.exe", {"Vokta, the new build", ServerTime});
        FreshSettings();
    }

    // Settings with no record of earlier notices: a check tells a version once, so each run that
    // must see a notice starts without one.
    void FreshSettings() {
        TempWorld::WriteFile(World.AppData + "/Kveldor/etc/kveldor.ini",
                             "[STANDARD]\r\nDownloadServer=" + Server.Origin() +
                                 "\r\nMakerWebSite=" + Server.Origin() + "\r\nLogToFile=1\r\n");
    }

    // Runs the check started by command (its argv[0], as a shell passes it on) from folder, with the
    // program folder last on PATH, and runs upgrade and then the notice's Open once its notice is up.
    CheckRun RunCheck(const std::string& command, const std::string& folder, std::function<void()> upgrade) {
        Service.AfterNotify = [this, upgrade](uint id) {
            upgrade();
            Service.InvokeAction(id, "open");
        };
        QProcess check;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(display);
        environment.insert("PATH", environment.value("PATH") + ":" + QString::fromStdString(Bin));
        check.setProcessEnvironment(environment);
        check.setWorkingDirectory(QString::fromStdString(folder));
        check.setProgram("/bin/sh");
        check.setArguments({"-c", "exec \"$0\" --status --notify", QString::fromStdString(command)});
        QEventLoop loop;
        QObject::connect(&check, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&check, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(30s, &loop, &QEventLoop::quit);
        check.start();
        loop.exec();
        CheckRun run;
        if (check.state() != QProcess::NotRunning) {
            check.kill();
            check.waitForFinished();
            ADD_FAILURE() << "the check was still running after 30 s";
        } else if (check.exitStatus() == QProcess::NormalExit && check.error() != QProcess::FailedToStart) {
            run.ExitStatus = check.exitCode();
        }
        run.Output = check.readAllStandardOutput().toStdString();
        run.Errors = check.readAllStandardError().toStdString();
        return run;
    }

    // As a package manager puts a new build in place: written beside the old file, then renamed
    // over it, so the running check's own file is unlinked. The new build is a script that reports
    // its start.
    void ReplaceProgram() {
        const std::string written = Bin + "/hentraEn.dpkg-new";
        TempWorld::WriteFile(written, "#!/bin/sh\n'" + Started.ScriptPath() + "' new-build \"$$\"\n");
        fs::permissions(written, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
        fs::rename(written, Program);
    }

    // The session log's text: the check writes it at its end into the data folder's "log", named
    // after the program.
    std::string SessionLogText() const {
        return TempWorld::ReadFile(World.AppData + "/Kveldor/log/hentraEn.log");
    }

    TempWorld World;
    TestServer Server;
    RecordingNotifications Service;
    FakeLauncher Started{World.Root};
    const std::string Bin = World.Root + "/bin";
    const std::string Program = Bin + "/hentraEn";
};

TEST_F(NoticeUpgradeTest, OpenStartsTheNewBuildThatReplacedTheProgramWhileTheNoticeWaited) {
    // The check changes its working folder to the programs folder long before Open: a path that
    // was not read at the start would no longer lead to the program.
    const struct {
        const char* Case;
        std::string Command;
        std::string Folder;
        bool WithManager;
    } cases[] = {
        {"by its absolute path, as the service's ExecStart gives it", Program, World.WorkDir, false},
        {"by its absolute path, with a service manager on the bus", Program, World.WorkDir, true},
        {"by a path relative to its working folder", "bin/hentraEn", World.Root, false},
        {"by its name, found on PATH", "hentraEn", World.WorkDir, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        fs::copy_file(HENTRA_BINARY, Program, fs::copy_options::overwrite_existing);
        FreshSettings();
        const std::size_t before = Started.SettledCalls().size();
        std::optional<RecordingServiceManager> manager;
        if (c.WithManager) manager.emplace();

        const CheckRun run = RunCheck(c.Command, c.Folder, [this] { ReplaceProgram(); });
        EXPECT_EQ(run.ExitStatus, StatusNewVersions);
        EXPECT_EQ(run.Errors, "");
        EXPECT_NE(run.Output.find("Vokta.exe\tVokta\tNew version!"), std::string::npos) << run.Output;
        const std::vector<std::string> calls = Started.SettledCalls();
        ASSERT_EQ(calls.size(), before + 1) << "the new build started once";
        // Started in the check's working folder, which is the programs folder by then.
        const std::string prefix = fs::canonical(Bin).string() + "|new-build|";
        ASSERT_TRUE(calls.back().starts_with(prefix)) << calls.back();
        if (manager) {
            ASSERT_EQ(manager->Scopes.size(), 1u);
            const auto pids = manager->Scopes.front().Properties.value("PIDs").value<QList<uint>>();
            EXPECT_EQ(pids, QList<uint>{static_cast<uint>(std::stoul(calls.back().substr(prefix.size())))})
                << "the scope holds the new build";
        }
    }
}

TEST_F(NoticeUpgradeTest, OpenAfterTheProgramWasRemovedSaysSoAndTheStatusStaysTheStatuses) {
    const CheckRun run = RunCheck(Program, World.WorkDir, [this] { fs::remove(Program); });
    const std::string said = "The notice's Open cannot start " + Program + ": it is not there";
    EXPECT_EQ(run.ExitStatus, StatusNewVersions);
    EXPECT_EQ(run.Errors, said + "\n");
    EXPECT_NE(run.Output.find("Vokta.exe\tVokta\tNew version!"), std::string::npos) << run.Output;
    EXPECT_NE(SessionLogText().find(" " + said + "\r\n"), std::string::npos) << "in the session log:\n"
                                                                             << SessionLogText();
    EXPECT_TRUE(Started.SettledCalls().empty());
}

} // namespace
