// The desktop notice on a session bus of the test's own (PrivateBusTestMain), shown by a recording
// notification service; the updater's window is a recording stand-in, so a start is seen with
// its arguments. The service answers from the event loop the notice waits in: nothing here waits
// on a clock.
#include "app/DesktopNotice.h"
#include "runtime/textfil.h"
#include "tests/fixtures/FakeLauncher.h"
#include "tests/fixtures/RecordingNotifications.h"
#include "tests/fixtures/TempWorld.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

class NoticeTest : public testing::Test {
protected:
    int Show(const std::vector<std::string>& captions) {
        return ShowNewVersionsNotice(captions, Err, Options);
    }

    // What the stand-in reports for one start with no arguments: its working folder alone.
    std::string StartWithoutArguments() const { return std::filesystem::canonical(World.WorkDir).string(); }

    TempWorld World;
    FakeLauncher Window{World.Root};
    RecordingNotifications Service;
    // The longest wait only bounds a case that misses its answer; such a case then also finds
    // the notice withdrawn.
    NoticeOptions Options{Window.ScriptPath(), std::chrono::seconds(10), {}};
    std::ostringstream Err;
};

TEST_F(NoticeTest, PostsOneNoticeNamingTheProgramsWithItsOpenAction) {
    Service.AfterNotify = [this](uint id) { Service.Close(id, 2); };
    EXPECT_EQ(Show({"Vokta", "Ledvik 11 Norsk", "R&D <beta>"}), 0);

    ASSERT_EQ(Service.Notices.size(), 1u);
    const RecordedNotice& notice = Service.Notices.front();
    EXPECT_EQ(notice.AppName, "hentraEn");
    EXPECT_EQ(notice.ReplacesId, 0u);
    EXPECT_EQ(notice.Icon, "no.kveldor.hentraen");
    EXPECT_EQ(notice.Summary, "New versions of Kveldor programs");
    // Plain text on a server that reads markup too.
    EXPECT_EQ(notice.Body, "Vokta, Ledvik 11 Norsk, R&amp;D &lt;beta&gt;");
    EXPECT_EQ(notice.Actions, QStringList({"default", "Open", "open", "Open"}));
    // The hint's value is a string on the wire, as the desktop reads it.
    EXPECT_EQ(notice.Hints, QVariantMap({{"desktop-entry", QString("no.kveldor.hentraen")}}));
    EXPECT_EQ(notice.ExpireTimeout, -1);
    EXPECT_TRUE(Service.Withdrawn.empty());
    EXPECT_EQ(Err.str(), "");
}

// What an unattended update did: its own summary and lines, the same app, icon and actions.
TEST_F(NoticeTest, AnyNoticeCarriesItsSummaryAndLinesAsPlainText) {
    Service.AfterNotify = [this](uint id) { Service.Close(id, 2); };
    EXPECT_EQ(
        ShowNotice("Kveldor programs updated, some failed", "Updated: Vokta\nR&D: <gone>", Err, Options), 0);

    ASSERT_EQ(Service.Notices.size(), 1u);
    const RecordedNotice& notice = Service.Notices.front();
    EXPECT_EQ(notice.Summary, "Kveldor programs updated, some failed");
    EXPECT_EQ(notice.Body, "Updated: Vokta\nR&amp;D: &lt;gone&gt;");
    EXPECT_EQ(notice.AppName, "hentraEn");
    EXPECT_EQ(notice.Icon, "no.kveldor.hentraen");
    EXPECT_EQ(notice.Actions, QStringList({"default", "Open", "open", "Open"}));
}

// What a notice names is recorded once the service has it, while the notice still waits for the
// user: a check ended meanwhile has recorded it all the same.
TEST_F(NoticeTest, OnPostedRunsOnceTheServiceHasTheNoticeWhileItWaits) {
    int posted = 0;
    Options.OnPosted = [&] {
        ++posted;
        EXPECT_EQ(Service.Notices.size(), 1u);
        Service.Close(1, 2);
    };
    EXPECT_EQ(Show({"Dunka"}), 0);
    EXPECT_EQ(posted, 1);
    EXPECT_TRUE(Service.Withdrawn.empty()) << "OnPosted ran only when the notice was withdrawn";
}

// How the notice ends, and whether that starts the window.
struct Ending {
    const char* Case;
    std::function<void(RecordingNotifications&, uint id)> Answer;
    bool AnswerBeforeId;
    bool Opens;
};

TEST_F(NoticeTest, OpenStartsTheWindowAndEveryOtherEndStartsNothing) {
    const Ending endings[] = {
        {"the Open button", [](auto& s, uint id) { s.InvokeAction(id, "open"); }, false, true},
        {"a click on the notice", [](auto& s, uint id) { s.InvokeAction(id, "default"); }, false, true},
        {"Open, with the notice then closed",
         [](auto& s, uint id) {
             s.InvokeAction(id, "open");
             s.Close(id, 2);
         },
         false, true},
        {"Open clicked twice before the id was answered",
         [](auto& s, uint id) {
             s.InvokeAction(id, "open");
             s.InvokeAction(id, "default");
         },
         true, true},
        {"closed by the user", [](auto& s, uint id) { s.Close(id, 2); }, false, false},
        {"expired", [](auto& s, uint id) { s.Close(id, 1); }, false, false},
        {"closed before the id was answered", [](auto& s, uint id) { s.Close(id, 2); }, true, false},
        {"another notice opened, this one closed",
         [](auto& s, uint id) {
             s.InvokeAction(id + 1, "open");
             s.Close(id, 2);
         },
         false, false},
        {"another notice closed, this one opened",
         [](auto& s, uint id) {
             s.Close(id + 1, 2);
             s.InvokeAction(id, "open");
         },
         false, true},
        {"an action it does not offer, then closed",
         [](auto& s, uint id) {
             s.InvokeAction(id, "snooze");
             s.Close(id, 2);
         },
         false, false},
        {"the notification service ends", [](auto& s, uint) { s.Leave(); }, false, false},
    };
    // Each case with a service of its own, whose ids start at 1 again.
    Service.Leave();
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.Case);
        RecordingNotifications service;
        service.AnswerBeforeId = ending.AnswerBeforeId;
        service.AfterNotify = [&](uint id) { ending.Answer(service, id); };
        Err.str("");
        const std::size_t before = Window.SettledCalls().size();

        EXPECT_EQ(Show({"Dunka"}), 0);
        EXPECT_EQ(service.Notices.size(), 1u);
        EXPECT_TRUE(service.Withdrawn.empty()) << "ended by the longest wait, not by the answer";
        EXPECT_EQ(Err.str(), "");
        const std::vector<std::string> calls = Window.SettledCalls();
        const std::vector<std::string> started(calls.begin() + static_cast<std::ptrdiff_t>(before),
                                               calls.end());
        EXPECT_EQ(started, ending.Opens ? std::vector{StartWithoutArguments()} : std::vector<std::string>{})
            << "the window starts once, with no arguments, on Open alone";
    }
}

TEST_F(NoticeTest, ANoticeNobodyAnswersIsWithdrawnAfterTheLongestWait) {
    Options.LongestWait = std::chrono::milliseconds(0);
    EXPECT_EQ(Show({"Dunka"}), 0);
    ASSERT_EQ(Service.Notices.size(), 1u);
    EXPECT_EQ(Service.Withdrawn, std::vector<uint>{1});
    EXPECT_TRUE(Window.SettledCalls().empty());
}

// What stands at the program's path by the time the user opens the notice: a package upgrade
// may have removed it, or left something else there.
TEST_F(NoticeTest, AnOpenThatCannotStartTheProgramIsAFailure) {
    TempWorld::WriteFile(World.Root + "/no-program", "data");
    TempWorld::WriteFile(World.Root + "/no-interpreter", "#!/hentra/no/such/shell\n");
    std::filesystem::permissions(World.Root + "/no-interpreter", std::filesystem::perms::owner_all);
    const struct {
        std::string Program;
        std::string Said;
    } cases[] = {
        {World.Root + "/not-there",
         "The notice's Open cannot start " + World.Root + "/not-there: it is not there"},
        {World.Root, "The notice's Open cannot start " + World.Root + ": it is not a regular file"},
        {World.Root + "/no-program",
         "The notice's Open cannot start " + World.Root + "/no-program: it is not executable"},
        {World.Root + "/no-interpreter",
         "The notice's Open could not start " + World.Root + "/no-interpreter"},
    };
    Service.AfterNotify = [this](uint id) { Service.InvokeAction(id, "open"); };
    LogToFileFlag = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Program);
        Options.Program = c.Program;
        Err.str("");
        SessionLog.reset();
        EXPECT_EQ(Show({"Dunka"}), 1);
        EXPECT_EQ(Err.str(), c.Said + "\n");
        ASSERT_TRUE(SessionLog);
        ASSERT_EQ(SessionLog->size(), 1u);
        EXPECT_TRUE(SessionLog->front().ends_with(" " + c.Said))
            << "in the session log: " << SessionLog->front();
    }
    EXPECT_TRUE(Window.SettledCalls().empty());
}

// Where the session bus is missing, or nobody shows notices on it: one line says why, status 1,
// and the recording service (still on the bus) was shown nothing.
TEST_F(NoticeTest, NoBusOrNoNotificationServicePostsNothingAndSaysWhy) {
    const struct {
        const char* Case;
        std::function<void()> Prepare;
        std::string Reason;
    } worlds[] = {
        {"no bus address, no runtime folder",
         [this] {
             World.SetEnv("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
             World.SetEnv("XDG_RUNTIME_DIR", std::nullopt);
         },
         "No desktop notice: no session bus (DBUS_SESSION_BUS_ADDRESS is not set"},
        {"no bus address, no bus in the runtime folder",
         [this] {
             World.SetEnv("DBUS_SESSION_BUS_ADDRESS", "");
             World.SetEnv("XDG_RUNTIME_DIR", World.Root);
             TempWorld::WriteFile(World.Root + "/bus", "a file, not a socket");
         },
         "No desktop notice: no session bus (DBUS_SESSION_BUS_ADDRESS is not set"},
        {"a bus address nobody listens at",
         [this] { World.SetEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + World.Root + "/gone"); },
         "No desktop notice: cannot connect to the session bus at unix:path="},
        {"the service refuses the notice",
         [this] { Service.RefuseWith = "org.freedesktop.DBus.Error.AccessDenied"; },
         "No desktop notice: the notification service refused it: org.freedesktop.DBus.Error.AccessDenied: "},
        // Last: the service is gone for good.
        {"no notification service, none to start", [this] { Service.Leave(); },
         "No desktop notice: no notification service on the session bus: "
         "org.freedesktop.DBus.Error.ServiceUnknown: "},
    };
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(address, nullptr);
    for (const auto& world : worlds) {
        SCOPED_TRACE(world.Case);
        World.SetEnv("DBUS_SESSION_BUS_ADDRESS", address);
        Service.RefuseWith.clear();
        Err.str("");
        world.Prepare();

        bool posted = false;
        Options.OnPosted = [&posted] { posted = true; };
        EXPECT_EQ(Show({"Dunka"}), 1);
        EXPECT_FALSE(posted) << "nothing was shown: nothing may be recorded";
        EXPECT_EQ(Err.str().rfind(world.Reason, 0), 0u) << Err.str();
        EXPECT_EQ(Err.str().find('\n'), Err.str().size() - 1) << "one line: " << Err.str();
        EXPECT_TRUE(Service.Notices.empty());
    }
    EXPECT_TRUE(Window.SettledCalls().empty());
}

// A service started by a systemd user session may lack the variable; the bus is then where the
// session keeps it.
TEST_F(NoticeTest, FindsTheSessionBusInTheRuntimeFolder) {
    const char* variable = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(variable, nullptr);
    const std::string address = variable;
    const auto path = address.find("path=");
    ASSERT_NE(path, std::string::npos) << "the test bus listens on a named socket: " << address;
    const std::string socket = address.substr(path + 5, address.find(',', path) - path - 5);
    std::filesystem::create_symlink(socket, World.Root + "/bus");
    World.SetEnv("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    World.SetEnv("XDG_RUNTIME_DIR", World.Root);
    Service.AfterNotify = [this](uint id) { Service.Close(id, 2); };

    EXPECT_EQ(Show({"Dunka"}), 0);
    EXPECT_EQ(Service.Notices.size(), 1u);
    EXPECT_EQ(Err.str(), "");
}

TEST_F(NoticeTest, AnEmptyListPostsNothing) {
    EXPECT_EQ(Show({}), 0);
    EXPECT_TRUE(Service.Notices.empty());
    EXPECT_EQ(Err.str(), "");
}

} // namespace
