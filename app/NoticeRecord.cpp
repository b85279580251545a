/*
 * Reads and writes the notice record in the settings, one string per folder URL plus file name.
 * ReadToldVersions turns each stored "SIZE,TIME,TOLD" value into a ToldVersion and leaves out any
 * value that does not parse, an empty one included. SaveToldVersions compares two records and
 * writes only the keys that differ, then saves once.
 */
#include "app/NoticeRecord.h"

#include "runtime/vt_reg.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace {

const char* const RecordSection = "NOTICES";

std::string Field(const std::optional<std::int64_t>& number) {
    return number ? std::to_string(*number) : std::string();
}

// An empty field is a fact the server did not give; anything but digits (and a sign) is no record.
bool ReadField(std::string_view text, std::optional<std::int64_t>& number) {
    if (text.empty()) {
        number.reset();
        return true;
    }
    std::int64_t value = 0;
    // from_chars must use up the whole field, so "12x" stops at 'x' and is rejected rather than
    // read as 12.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return false;
    number = value;
    return true;
}

std::optional<ToldVersion> ParseRecord(std::string_view value) {
    const std::size_t first = value.find(',');
    // When there is no first comma, second stays npos, so a value needs both commas to be read at
    // all.
    const std::size_t second = first == std::string_view::npos ? first : value.find(',', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    ToldVersion version;
    std::optional<std::int64_t> told;
    // SIZE and TIME may be empty, but TOLD may not: "120,,50" gives size 120, no time, told 50,
    // while "120,7," is no record.
    if (!ReadField(value.substr(0, first), version.Server.Size) ||
        !ReadField(value.substr(first + 1, second - first - 1), version.Server.Modified) ||
        !ReadField(value.substr(second + 1), told) || !told)
        return std::nullopt;
    version.Told = *told;
    return version;
}

std::string RecordText(const ToldVersion& version) {
    return Field(version.Server.Size) + "," + Field(version.Server.Modified) + "," +
           std::to_string(version.Told);
}

} // namespace

ToldVersions ReadToldVersions(const std::string& folderUrl, const std::vector<std::string>& files) {
    const SettingsSectionScope scope(RecordSection);
    ToldVersions record;
    for (const std::string& file : files) {
        const std::string key = folderUrl + file;
        if (const std::optional<ToldVersion> version = ParseRecord(ReadSettingString(ExactSettingsKey(key))))
            record[key] = *version;
    }
    return record;
}

bool SaveToldVersions(const ToldVersions& before, const ToldVersions& after) {
    bool changed = false;
    {
        const SettingsSectionScope scope(RecordSection);
        for (const auto& [key, version] : before)
            if (!after.contains(key)) {
                // A file that left the record gets an empty value rather than losing its key;
                // ParseRecord reads that empty value as no record.
                WriteSettingString(ExactSettingsKey(key), "");
                changed = true;
            }
        for (const auto& [key, version] : after) {
            const auto was = before.find(key);
            // Entries equal in both records are not rewritten, so an unchanged record writes
            // nothing.
            if (was != before.end() && was->second == version) continue;
            WriteSettingString(ExactSettingsKey(key), RecordText(version));
            changed = true;
        }
    }
    // The save runs only after the section scope has closed, and only when some key changed;
    // otherwise the call succeeds without saving.
    return !changed || SaveSettings();
}
