/*
 * Turns an AcceptedKeyList into the single space-separated settings line and back, and reads and
 * writes that line under the KEYS section. The writer emits the three numbers, the digest, then
 * the root, signing and withdrawn keys in that order, and the parser expects exactly that order,
 * so any field out of place is refused. ReadKeyListRecord sorts a folder's value into Absent when
 * it is empty, Invalid with the parser's reason, or Present.
 */
#include "download/KeyListRecord.h"

#include "platform/ServerCatalogue.h"
#include "runtime/vt_reg.h"

namespace {

const char* const RecordSection = "KEYS";
constexpr std::string_view HexDigits = "0123456789abcdef";

std::string HexText(const platform::Digest& digest) {
    std::string text;
    for (const unsigned char byte : digest) {
        // High nibble first: the byte 0x3A becomes "3a".
        text += HexDigits[byte >> 4];
        text += HexDigits[byte & 0x0F];
    }
    return text;
}

std::optional<platform::Digest> HexDigest(std::string_view text) {
    // Only lower-case digits are found, so upper-case hex is refused as well.
    if (text.size() != 2 * platform::Digest{}.size()) return std::nullopt;
    platform::Digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const std::size_t high = HexDigits.find(text[2 * i]);
        const std::size_t low = HexDigits.find(text[2 * i + 1]);
        if (high == std::string_view::npos || low == std::string_view::npos) return std::nullopt;
        // << binds tighter than |, so "3a" gives 3 * 16 + 10 = 58.
        digest[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return digest;
}

// Splits on single blanks, so two blanks in a row yield an empty field. "a b " gives "a", "b" and
// "".
std::vector<std::string_view> Fields(std::string_view text) {
    std::vector<std::string_view> fields;
    while (!text.empty()) {
        const std::size_t end = text.find(' ');
        fields.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
        // A trailing blank leaves an empty last field, which no name matches.
        if (text.empty()) fields.emplace_back();
    }
    return fields;
}

// The value of a "name:value" field; nullopt when the field is another.
std::optional<std::string_view> Value(std::string_view field, std::string_view name) {
    // The character right after the name must be ':', so "versions:1" is not a version field.
    // "version:" passes with an empty value, which PlainDecimal then judges.
    if (!field.starts_with(name) || field.size() <= name.size() || field[name.size()] != ':')
        return std::nullopt;
    return field.substr(name.size() + 1);
}

// The keys of consecutive "name:" fields from at on, in the form the record writes them.
bool ReadKeys(const std::vector<std::string_view>& fields, std::size_t& at, std::string_view name,
              std::vector<platform::SigningKey>& keys) {
    // Stops at the first field of another name and leaves at there; finding no keys at all is not
    // a failure.
    for (; at < fields.size(); ++at) {
        const auto value = Value(fields[at], name);
        if (!value) break;
        const auto key = platform::ParseSigningKey(*value);
        // The key must encode back to the same text, so only the form the writer produces is
        // accepted.
        if (!key || platform::KeyText(*key) != *value) return false;
        keys.push_back(*key);
    }
    return true;
}

} // namespace

std::string WriteAcceptedKeyList(const AcceptedKeyList& accepted) {
    std::string text =
        "version:" + std::to_string(accepted.Version) + " signed:" + std::to_string(accepted.SignedAt) +
        " expires:" + std::to_string(accepted.Expires) + " digest:" + HexText(accepted.TextDigest);
    for (const auto& [name, keys] :
         {std::pair{"root", &accepted.Roots}, std::pair{"signing", &accepted.Signing},
          std::pair{"withdrawn", &accepted.Withdrawn}})
        for (const platform::SigningKey& key : *keys)
            text += std::string(" ") + name + ":" + platform::KeyText(key);
    return text;
}

std::optional<AcceptedKeyList> ParseAcceptedKeyList(std::string_view text, std::string& problem) {
    const auto refuse = [&](std::string reason) -> std::optional<AcceptedKeyList> {
        problem = std::move(reason);
        return std::nullopt;
    };
    const std::vector<std::string_view> fields = Fields(text);
    // Four fixed fields plus at least one root and one signing key.
    if (fields.size() < 6) return refuse("too few fields");
    AcceptedKeyList accepted;
    std::int64_t* const numbers[] = {&accepted.Version, &accepted.SignedAt, &accepted.Expires};
    const char* const names[] = {"version", "signed", "expires"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto value = Value(fields[i], names[i]);
        const auto number = value ? platform::PlainDecimal(*value) : std::nullopt;
        if (!number) return refuse(std::string("no ") + names[i]);
        *numbers[i] = *number;
    }
    if (accepted.Version < 1) return refuse("the version is not a number from 1");
    const auto digestText = Value(fields[3], "digest");
    const auto digest = digestText ? HexDigest(*digestText) : std::nullopt;
    if (!digest) return refuse("no digest");
    accepted.TextDigest = *digest;
    std::size_t at = 4;
    if (!ReadKeys(fields, at, "root", accepted.Roots) || !ReadKeys(fields, at, "signing", accepted.Signing) ||
        !ReadKeys(fields, at, "withdrawn", accepted.Withdrawn))
        return refuse("a key that is not a public key");
    // A key field out of order, such as a root after a signing key, ends the reading early and is
    // refused here.
    if (at != fields.size()) return refuse("an unknown field");
    // Needed beyond the count of six: six fields could all be withdrawn keys after the fixed four,
    // for example.
    if (accepted.Roots.empty() || accepted.Signing.empty()) return refuse("no root or no signing key");
    return accepted;
}

KeyListRecord ReadKeyListRecord(const std::string& folderPath) {
    const SettingsSectionScope scope(RecordSection);
    const std::string value = ReadSettingString(ExactSettingsKey(folderPath));
    // An empty setting value reads as Absent.
    if (value.empty()) return {};
    KeyListRecord record;
    if (const auto accepted = ParseAcceptedKeyList(value, record.Problem)) {
        record.Found = KeyListRecord::State::Present;
        record.Accepted = *accepted;
    } else {
        record.Found = KeyListRecord::State::Invalid;
    }
    return record;
}

bool SaveKeyListRecord(const std::string& folderPath, const AcceptedKeyList& accepted) {
    {
        const SettingsSectionScope scope(RecordSection);
        WriteSettingString(ExactSettingsKey(folderPath), WriteAcceptedKeyList(accepted));
    }
    // The section scope closes before the save. The result is whatever SaveSettings reports.
    return SaveSettings();
}
