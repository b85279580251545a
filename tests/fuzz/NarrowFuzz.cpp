// The narrow character set of the settings and log files: whatever the bytes, what comes into
// the program is UTF-8, a set that has a character for every byte gives the bytes back, and a
// text that has once passed through the set passes again unchanged.
//
// Input: one byte for the set ('0' UTF-8, '1' ISO-8859-1, '2' CP1252, any byte modulo 3), then
// the bytes, read both as text of that set and as UTF-8 (valid or not).
#include "platform/TextCodec.h"
#include "tests/fuzz/FuzzCheck.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace {

enum class Set { Utf8, Latin1, Cp1252 };
constexpr std::array<std::pair<Set, const char*>, 3> Sets{{
    {Set::Utf8, "UTF-8"},
    {Set::Latin1, "ISO-8859-1"},
    {Set::Cp1252, "CP1252"},
}};

// The bytes CP1252 leaves without a character.
bool UndefinedInCp1252(unsigned char byte) {
    return byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
}

void CheckFromNarrow(std::string_view bytes, Set set) {
    const std::string text = platform::NarrowToUtf8(bytes);
    FUZZ_CHECK(fuzz::IsValidUtf8(text));
    if (set == Set::Utf8) {
        // Valid text comes in unchanged; each byte that begins no sequence becomes one '?'.
        if (fuzz::IsValidUtf8(bytes)) FUZZ_CHECK_EQ(text, bytes);
        FUZZ_CHECK_EQ(platform::Utf8ToNarrow(text), text);
        return;
    }
    // One character per byte, each the byte's own in Latin-1.
    const auto codes = fuzz::CodePoints(text);
    FUZZ_CHECK_EQ(codes.size(), bytes.size());
    std::string expected(bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (set == Set::Latin1) FUZZ_CHECK_EQ(codes[i], char32_t{byte});
        if (set == Set::Cp1252 && UndefinedInCp1252(byte)) {
            FUZZ_CHECK_EQ(codes[i], U'?');
            expected[i] = '?';
        }
        if (set == Set::Cp1252 && (byte < 0x80 || byte >= 0xA0)) FUZZ_CHECK_EQ(codes[i], char32_t{byte});
        // CP1252's own characters at 0x80-0x9F (the euro sign, typographic quotes, ...) lie above U+00FF.
        if (set == Set::Cp1252 && byte >= 0x80 && byte < 0xA0 && !UndefinedInCp1252(byte)) FUZZ_CHECK(codes[i] > 0xFF);
    }
    FUZZ_CHECK_EQ(platform::Utf8ToNarrow(text), expected);
}

void CheckToNarrow(std::string_view utf8, Set set) {
    const std::string narrow = platform::Utf8ToNarrow(utf8);
    const std::string valid = platform::ValidUtf8(utf8);
    FUZZ_CHECK(fuzz::IsValidUtf8(valid));
    FUZZ_CHECK_EQ(fuzz::IsValidUtf8(utf8), valid == utf8);
    if (set == Set::Utf8) {
        FUZZ_CHECK_EQ(narrow, valid);
    } else {
        // One byte per character: the character's own, or '?' where the set has none.
        const auto codes = fuzz::CodePoints(valid);
        FUZZ_CHECK_EQ(narrow.size(), codes.size());
        for (std::size_t i = 0; i < codes.size() && i < narrow.size(); ++i) {
            const auto byte = static_cast<unsigned char>(narrow[i]);
            if (set == Set::Latin1) FUZZ_CHECK_EQ(char32_t{byte}, codes[i] <= 0xFF ? codes[i] : U'?');
            if (codes[i] < 0x80) FUZZ_CHECK_EQ(char32_t{byte}, codes[i]);
        }
    }
    const std::string once = platform::ThroughNarrow(utf8);
    FUZZ_CHECK(fuzz::IsValidUtf8(once));
    FUZZ_CHECK_EQ(platform::ThroughNarrow(once), once);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    fuzz::SetInput(input);
    if (input.empty()) return 0;
    const auto& [set, name] = Sets[static_cast<unsigned char>(input[0]) % Sets.size()];
    platform::OverrideNarrowCodeset(name);
    const std::string_view bytes = input.substr(1);
    CheckFromNarrow(bytes, set);
    CheckToNarrow(bytes, set);
    return 0;
}
