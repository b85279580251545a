// What --status prints and the status it ends with, from a plain report: the decision as a table,
// the two renderings exactly, and the JSON read back by a JSON parser.
#include "app/StatusReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <gtest/gtest.h>
#include <limits>

namespace {

using enum ProgramStatus;

const std::int64_t April15 = 1713188700; // 2024-04-15T13:45:00Z

// Builds a row from its status alone. The caption is the file name up to its first dot, so
// "Vokta.exe" gives "Vokta", and a name without a dot keeps all of it. A local copy exists unless
// the status is NotDownloaded.
ProgramStatusRow Row(const std::string& file, ProgramStatus status, std::string failure = {}) {
    ProgramStatusRow row;
    row.File = file;
    row.Caption = file.substr(0, file.find('.'));
    row.Status = status;
    if (status != NotDownloaded) row.Local = CopyFacts{100, April15};
    // Only Updated and NewVersion rows get server facts, one hour after the local time, so the
    // renderings show 13:45 locally and 14:45 on the server.
    if (status == Updated || status == NewVersion) row.Server = CopyFacts{100, April15 + 3600};
    row.Failure = std::move(failure);
    return row;
}

// Expected exit statuses: 10 when any row is NewVersion, 1 when the server counts as not asked,
// otherwise 0. ServerNotAsked gives the reason shown: the unanswered catalogue request, or else a
// HEAD failure when every present file's HEAD failed.
TEST(StatusReport, TheExitStatusSaysWhetherTheServerWasAskedAndWhetherAnythingIsNewer) {
    // The reason for a request that got no connection, and in the next line the reason for a HEAD
    // answered with an error status.
    const std::string refused = "Failed to connect to 127.0.0.1 port 9: Connection refused";
    const std::string missing = "The requested URL returned error: 404";
    const struct {
        const char* name;
        bool catalogue;
        std::string unanswered;
        std::vector<ProgramStatusRow> rows;
        int status;
        std::string notAsked;
    } cases[] = {
        {"nothing here, the catalogue request answered", false, "", {Row("a.exe", NotDownloaded)}, 0, ""},
        {"nothing here, the catalogue request unanswered", false, refused, {Row("a.exe", NotDownloaded)}, 1, refused},
        {"nothing here, a catalogue", true, "", {Row("a.exe", NotDownloaded)}, 0, ""},
        {"all current", false, "", {Row("a.exe", Updated), Row("b.exe", NotDownloaded)}, 0, ""},
        {"one newer", false, "", {Row("a.exe", Updated), Row("b.exe", NewVersion)}, 10, ""},
        {"one newer, from the catalogue", true, "", {Row("a.exe", NewVersion)}, 10, ""},
        {"every HEAD failed", false, refused,
         {Row("a.exe", Unknown, refused), Row("b.exe", NotDownloaded), Row("c.exe", Unknown, missing)}, 1, refused},
        {"every HEAD failed, the server answered the catalogue request", false, "",
         {Row("a.exe", Unknown, missing)}, 1, missing},
        {"one HEAD failed, one answered without size or date", false, "",
         {Row("a.exe", Unknown, missing), Row("b.exe", Unknown)}, 0, ""},
        {"one HEAD failed, one newer", false, "", {Row("a.exe", Unknown, missing), Row("b.exe", NewVersion)}, 10, ""},
        // The catalogue answered: the server was asked, whatever the HEADs of unlisted files did.
        {"a catalogue, the one unlisted file's HEAD failed", true, "", {Row("a.exe", Unknown, missing)}, 0, ""},
    };
    // Each row builds a fresh report from only the catalogue flag, the catalogue's failure text
    // and the rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatusReport report;
        report.Catalogue = c.catalogue;
        report.CatalogueUnanswered = c.unanswered;
        report.Programs = c.rows;
        EXPECT_EQ(StatusExitStatus(report), c.status);
        EXPECT_EQ(ServerNotAsked(report), c.notAsked);
    }
}

// One row of each status, and a server that gave only a size or only a time.
StatusReport Sample() {
    // Six rows: one of each status, a server that gave only a size, and one that gave only a time.
    StatusReport report;
    report.Server = "http://127.0.0.1:8080";
    report.Folder = "ftp/64/";
    report.Catalogue = true;
    report.Programs = {Row("Ledv11.exe", NotDownloaded), Row("Vokta.exe", Updated), Row("dunka.exe", NewVersion),
                       Row("spora.exe", Unknown, "404")};
    // A caption with spaces, different from the file name, shows that the caption field is written
    // as given and is not derived from the file.
    report.Programs[0].Caption = "Ledvik 11 Norsk";
    ProgramStatusRow sizeOnly = Row("regna.exe", Unknown);
    sizeOnly.Server = CopyFacts{2048, std::nullopt};
    ProgramStatusRow timeOnly = Row("pingra.exe", Updated);
    // Time 0 is a real instant and is written as the epoch, not as not known. The local side here
    // has a size but no time.
    timeOnly.Server = CopyFacts{std::nullopt, 0};
    timeOnly.Local = CopyFacts{5, std::nullopt};
    report.Programs.push_back(sizeOnly);
    report.Programs.push_back(timeOnly);
    return report;
}

// Each line holds the file, caption, status text, local size and time, then server size and time.
// A missing CopyFacts, or a missing member of one, becomes "-".
TEST(StatusReport, LinesHoldSevenTabSeparatedFieldsWithADashForWhatIsNotKnown) {
    EXPECT_EQ(StatusLines(Sample()),
              "Ledv11.exe\tLedvik 11 Norsk\tNot downloaded\t-\t-\t-\t-\n"
              "Vokta.exe\tVokta\tUpdated\t100\t2024-04-15T13:45:00Z\t100\t2024-04-15T14:45:00Z\n"
              "dunka.exe\tdunka\tNew version!\t100\t2024-04-15T13:45:00Z\t100\t2024-04-15T14:45:00Z\n"
              "spora.exe\tspora\tunknown\t100\t2024-04-15T13:45:00Z\t-\t-\n"
              "regna.exe\tregna\tunknown\t100\t2024-04-15T13:45:00Z\t2048\t-\n"
              "pingra.exe\tpingra\tUpdated\t5\t-\t-\t1970-01-01T00:00:00Z\n");
    // An empty report prints nothing, not even a header line.
    EXPECT_EQ(StatusLines(StatusReport{}), "");
}

// The exact text is compared first: two-space indent and each program object on one line. Parsing
// it afterwards shows that this layout is still valid JSON.
TEST(StatusReport, TheJsonDocumentHasOneObjectPerProgramAndNullForWhatIsNotKnown) {
    const std::string json = StatusJson(Sample());
    EXPECT_EQ(json, R"({
  "server": "http://127.0.0.1:8080",
  "folder": "ftp/64/",
  "catalogue": true,
  "programs": [
    {"file": "Ledv11.exe", "caption": "Ledvik 11 Norsk", "status": "Not downloaded", "local": null, "server": null},
    {"file": "Vokta.exe", "caption": "Vokta", "status": "Updated", "local": {"size": 100, "modified": "2024-04-15T13:45:00Z"}, "server": {"size": 100, "modified": "2024-04-15T14:45:00Z"}},
    {"file": "dunka.exe", "caption": "dunka", "status": "New version!", "local": {"size": 100, "modified": "2024-04-15T13:45:00Z"}, "server": {"size": 100, "modified": "2024-04-15T14:45:00Z"}},
    {"file": "spora.exe", "caption": "spora", "status": "unknown", "local": {"size": 100, "modified": "2024-04-15T13:45:00Z"}, "server": null},
    {"file": "regna.exe", "caption": "regna", "status": "unknown", "local": {"size": 100, "modified": "2024-04-15T13:45:00Z"}, "server": {"size": 2048, "modified": null}},
    {"file": "pingra.exe", "caption": "pingra", "status": "Updated", "local": {"size": 5, "modified": null}, "server": {"size": null, "modified": "1970-01-01T00:00:00Z"}}
  ]
}
)");
    // What a JSON reader makes of it.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonObject top = document.object();
    EXPECT_EQ(top["server"].toString(), "http://127.0.0.1:8080");
    EXPECT_TRUE(top["catalogue"].toBool());
    const QJsonArray programs = top["programs"].toArray();
    // One object per row of Sample, kept in the report's order.
    ASSERT_EQ(programs.size(), 6);
    EXPECT_TRUE(programs[0].toObject()["local"].isNull());
    EXPECT_EQ(programs[2].toObject()["status"].toString(), "New version!");
    // The size-only server facts keep their size as a number while their time is a JSON null.
    EXPECT_EQ(programs[4].toObject()["server"].toObject()["size"].toInteger(), 2048);
    EXPECT_TRUE(programs[4].toObject()["server"].toObject()["modified"].isNull());

    // With no data the server and folder are empty strings, catalogue is false and programs is an
    // empty array.
    StatusReport empty;
    EXPECT_EQ(StatusJson(empty), "{\n  \"server\": \"\",\n  \"folder\": \"\",\n  \"catalogue\": false,\n"
                                 "  \"programs\": []\n}\n");
    EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(StatusJson(empty))).isObject());
}

// Each case checks the exact escaped text and what Qt's reader gets back. Control characters below
// 0x20, quotes and backslashes are escaped. DEL and "/" stay as they are, valid UTF-8 passes
// through raw, and bytes that are not valid UTF-8 become U+FFFD escapes as each case's json column
// gives.
TEST(StatusReport, JsonStringsEscapeWhatJsonMustAndKeepUtf8) {
    const struct {
        const char* name;
        std::string text;
        std::string json;
        QString read; // what a JSON reader reads back
    } cases[] = {
        {"plain", "Vokta.exe", R"("Vokta.exe")", "Vokta.exe"},
        {"empty", "", R"("")", ""},
        {"quotes", R"(say "hi")", R"("say \"hi\"")", R"(say "hi")"},
        {"backslashes", R"(C:\Kveldor\)", R"("C:\\Kveldor\\")", R"(C:\Kveldor\)"},
        {"short escapes", "a\nb\tc\rd\be\ff", R"("a\nb\tc\rd\be\ff")", "a\nb\tc\rd\be\ff"},
        {"other control characters", std::string("\x01\x1f", 2) + std::string(1, '\0'), R"("\u0001\u001f\u0000")",
         QString::fromLatin1("\x01\x1f", 2) + QChar(0)},
        {"DEL and slash stay", "\x7f/", "\"\x7f/\"", "\x7f/"},
        {"two-byte UTF-8", "Ledvik Sikra Bokmål", "\"Ledvik Sikra Bokmål\"", QString::fromUtf8("Ledvik Sikra Bokmål")},
        {"three-byte UTF-8", "年月日", "\"年月日\"", QString::fromUtf8("年月日")},
        {"four-byte UTF-8", "\xF0\x9F\x93\xA6", "\"\xF0\x9F\x93\xA6\"", QString::fromUtf8("\xF0\x9F\x93\xA6")},
        {"a byte that is never UTF-8", "a\xFFz", R"("a\ufffdz")", QString::fromUtf8("a\xEF\xBF\xBDz")},
        {"a sequence cut short", "a\xC3", R"("a\ufffd")", QString::fromUtf8("a\xEF\xBF\xBD")},
        {"a stray continuation byte", "\x80x", R"("\ufffdx")", QString::fromUtf8("\xEF\xBF\xBDx")},
        {"an overlong '/'", "\xC0\xAF", R"("\ufffd\ufffd")", QString::fromUtf8("\xEF\xBF\xBD\xEF\xBF\xBD")},
        {"a surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")",
         QString::fromUtf8("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")},
        {"past U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")",
         QString::fromUtf8("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // JsonString returns the quoted literal, quotes included, not just the escaped content.
        const std::string json = JsonString(c.text);
        EXPECT_EQ(json, c.json);
        QJsonParseError error{};
        // The string is wrapped in an array because QJsonDocument::fromJson takes only an object
        // or an array at the top level.
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString("[" + json + "]"), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        EXPECT_EQ(document.array().at(0).toString(), c.read);
    }
}

// A time no calendar date can hold (a catalogue may list any 64-bit number) is shown as one not
// known: "-" in the lines and null in the JSON, never text a JSON reader would take for a date.
TEST(StatusReport, TimesAreUtcToTheSecondAndUnwritableOnesAreNotKnown) {
    // Covers the epoch, a time before it, a time far ahead and both int64 extremes. Each one goes
    // through Iso8601Utc directly and through both renderings.
    const struct {
        std::int64_t instant;
        // The extremes get "" because no calendar date can hold them.
        const char* text; // "" when it cannot be written
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {April15, "2024-04-15T13:45:00Z"},
        {April15 + 59, "2024-04-15T13:45:59Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {4102444800, "2100-01-01T00:00:00Z"},
        {std::numeric_limits<std::int64_t>::max(), ""},
        {std::numeric_limits<std::int64_t>::min(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instant);
        EXPECT_EQ(Iso8601Utc(c.instant), c.text);
        StatusReport report;
        ProgramStatusRow row;
        row.File = "Vokta.exe";
        row.Status = ProgramStatus::Updated;
        // Local and server sides get the same instant, so both columns and both JSON objects have
        // to agree.
        row.Local = CopyFacts{100, c.instant};
        row.Server = CopyFacts{100, c.instant};
        report.Programs = {row};
        // A non-empty text is expected as written; an unwritable time is expected as "-".
        const std::string shown = *c.text ? c.text : "-";
        // The row is built without Row(), so its caption is empty and two tabs follow the file
        // name.
        EXPECT_EQ(StatusLines(report), "Vokta.exe\t\tUpdated\t100\t" + shown + "\t100\t" + shown + "\n");
        QJsonParseError error{};
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(StatusJson(report)), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        const QJsonObject program = document.object()["programs"].toArray().at(0).toObject();
        for (const char* side : {"local", "server"}) {
            const QJsonValue modified = program[side].toObject()["modified"];
            // A writable time must read back as the same string, and an unwritable one must be a
            // JSON null, never a string.
            if (*c.text)
                EXPECT_EQ(modified.toString().toStdString(), c.text) << side;
            else
                EXPECT_TRUE(modified.isNull()) << side << ": " << modified.toString().toStdString();
        }
    }
}

} // namespace
