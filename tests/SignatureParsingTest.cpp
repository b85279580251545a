// Decoding the outside texts of signed downloads: key lists as users write them in the settings,
// signature files laid out every way that matters, and the fields of a trusted comment.
#include "platform/Signature.h"
#include "platform/StreamDigest.h"

#include "tests/fixtures/Minisign.h"
#include "tests/fixtures/TempWorld.h"

#include <array>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A key minisign made ("minisign -G"), and the same bytes with another algorithm or length.
const std::string Key = "RWQ5hZt+yTVY0XxK3uZzeOj5gMya/a7VKMBqU9hmmqUyeSXCFCOTkfuO";

TEST(KeyList, TakesKeysSeparatedByBlanksOrCommasAndNamesTheRest) {
    const struct {
        std::string Text;
        std::size_t Keys;
        std::vector<std::string> Unusable;
    } cases[] = {
        {"", 0, {}},
        {Key, 1, {}},
        {" " + Key + " ,\t" + Key + ",", 2, {}},
        {Key + ",RWnotakey", 1, {"RWnotakey"}},
        {"untrusted comment: minisign public key", 0, {"untrusted", "comment:", "minisign", "public", "key"}},
        // The secret key's form, a key cut short, a key with bytes added.
        {"RWQ5hZt+yTVY0XxK3uZzeOj5gMya/a7VKMBqU9hmmqUyeSXCFCOTkfu", 0,
         {"RWQ5hZt+yTVY0XxK3uZzeOj5gMya/a7VKMBqU9hmmqUyeSXCFCOTkfu"}},
        {Key + "AAAA", 0, {Key + "AAAA"}},
        {"RUQ5hZt+yTVY0XxK3uZzeOj5gMya/a7VKMBqU9hmmqUyeSXCFCOTkfuO", 0,
         {"RUQ5hZt+yTVY0XxK3uZzeOj5gMya/a7VKMBqU9hmmqUyeSXCFCOTkfuO"}},
    };
    for (const auto& c : cases) {
        const platform::KeyList list = platform::ParseKeyList(c.Text);
        EXPECT_EQ(list.Keys.size(), c.Keys) << c.Text;
        EXPECT_EQ(list.Unusable, c.Unusable) << c.Text;
    }
    const auto key = platform::ParseSigningKey(Key);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->Id, (platform::KeyId{0x39, 0x85, 0x9B, 0x7E, 0xC9, 0x35, 0x58, 0xD1}));
}

// A signature file's four lines, without their line ends.
using Lines = std::array<std::string, 4>;

Lines LinesOf(const std::string& text) {
    Lines lines;
    std::size_t at = 0;
    for (std::string& line : lines) {
        const std::size_t end = text.find('\n', at);
        line = text.substr(at, end - at);
        at = end + 1;
    }
    return lines;
}

std::string Joined(const Lines& lines, const std::string& end = "\n", bool lastEnd = true) {
    return lines[0] + end + lines[1] + end + lines[2] + end + lines[3] + (lastEnd ? end : "");
}

// With one line changed.
std::string With(Lines lines, std::size_t index, const std::function<std::string(const std::string&)>& change) {
    lines[index] = change(lines[index]);
    return Joined(lines);
}

// What the updater makes of a signature file: it verifies for the content under the key.
bool Accepts(const std::string& text, const std::string& publicKey, const std::string& content) {
    std::string problem;
    const auto signature = platform::ParseMinisig(text, problem);
    const auto key = platform::ParseSigningKey(publicKey);
    if (!signature || !key || signature->Signer != key->Id) return false;
    platform::StreamDigest digest;
    digest.Add(content);
    const bool body = signature->Prehashed() ? platform::VerifiesDigest(*signature, *key, digest.Finish())
                                             : signature->Legacy() &&
                                                   platform::VerifiesContent(*signature, *key, content);
    return body && platform::VerifiesTrustedComment(*signature, *key);
}

// Every layout of a signature file that matters, read by the updater and by "minisign -V" from the
// very same file: each row states the verdict, and minisign must give it too, so the table cannot
// drift from the tool the makers sign with. minisign reads four lines and nothing after them,
// each of the first three whole, with its LF, into a buffer of fixed size, and each line ends at
// its first CR; blanks are never trimmed.
TEST(MinisigLayout, IsReadExactlyAsMinisignReadsIt) {
    const TempWorld world;
    const MinisignKey key = MakeMinisignKey(world.Root + "/key");
    const std::string file = world.Root + "/a.exe";
    const std::string content = "the program's bytes";
    TempWorld::WriteFile(file, content);
    const std::string comment = TrustedComment(1700000000, "ftp/64/a.exe");
    const Lines prehashed = LinesOf(MinisignSign(file, key, {"-t", comment}));
    const Lines legacy = LinesOf(MinisignSign(file, key, {"-l", "-t", comment}));
    const auto append = [](const std::string& tail) {
        return [tail](const std::string& line) { return line + tail; };
    };
    const auto prepend = [](const std::string& head) {
        return [head](const std::string& line) { return head + line; };
    };
    // Changes a base64 line's last character before the padding in bits that carry no data.
    const auto unusedBits = [](const std::string& line) {
        const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string changed = line;
        char& last = changed[changed.find('=') - 1];
        last = alphabet[alphabet.find(last) ^ 1];
        return changed;
    };
    // A line of exactly length bytes before its LF: the line, a CR, then filler.
    const auto filledTo = [](std::size_t length) {
        return [length](const std::string& line) { return line + "\r" + std::string(length - line.size() - 1, 'x'); };
    };
    const std::string nul(1, '\0');

    const struct {
        const char* Case;
        std::string Text;
        bool Accepted;
    } cases[] = {
        {"as minisign wrote it", Joined(prehashed), true},
        {"legacy, as minisign wrote it", Joined(legacy), true},
        // After the fourth line nothing is read.
        {"a line of text after", Joined(prehashed) + "another line\n", true},
        {"blank lines after", Joined(prehashed) + "\n\n \t\n", true},
        {"bytes after, no line end", Joined(prehashed) + nul + "\xff garbage", true},
        {"a long line after", Joined(prehashed) + std::string(100000, 'A'), true},
        // Line ends.
        {"no line end after the fourth line", Joined(prehashed, "\n", false), true},
        {"CR LF on every line", Joined(prehashed, "\r\n"), true},
        {"CR LF, none after the fourth line", Joined(prehashed, "\r\n", false), true},
        {"legacy, CR LF", Joined(legacy, "\r\n"), true},
        {"CR LF on the first line only", With(prehashed, 0, append("\r")), true},
        {"CR LF on the second line only", With(prehashed, 1, append("\r")), true},
        {"CR LF on the third line only", With(prehashed, 2, append("\r")), true},
        {"CR LF on the fourth line only", With(prehashed, 3, append("\r")), true},
        {"LF CR", Joined(prehashed, "\n\r"), false},
        {"CR alone", Joined(prehashed, "\r"), false},
        // A line ends at its first CR: what follows is not part of it.
        {"text after a CR in the trusted comment", With(prehashed, 2, append("\rnot signed")), true},
        {"text after a CR on the fourth line", With(prehashed, 3, append("\rnot base64")), true},
        {"CR CR ending the trusted comment", With(prehashed, 2, append("\r\r")), true},
        {"NUL and text after the fourth line's base64", With(prehashed, 3, append(nul + "x")), true},
        // Blanks are never trimmed.
        {"space after the second line's base64", With(prehashed, 1, append(" ")), false},
        {"tab after the second line's base64", With(prehashed, 1, append("\t")), false},
        {"space and CR after the second line's base64", With(prehashed, 1, append(" \r")), false},
        {"space after the fourth line's base64", With(prehashed, 3, append(" ")), false},
        {"tab after the fourth line's base64", With(prehashed, 3, append("\t")), false},
        {"space after the fourth line's base64, no line end",
         Joined({prehashed[0], prehashed[1], prehashed[2], prehashed[3] + " "}, "\n", false), false},
        {"space before the second line's base64", With(prehashed, 1, prepend(" ")), false},
        {"tab before the fourth line's base64", With(prehashed, 3, prepend("\t")), false},
        {"space before the untrusted comment", With(prehashed, 0, prepend(" ")), false},
        {"space before the trusted comment", With(prehashed, 2, prepend(" ")), false},
        {"a blank line first", "\n" + Joined(prehashed), false},
        {"space after the untrusted comment", With(prehashed, 0, append(" ")), true},
        {"space after the trusted comment", With(prehashed, 2, append(" ")), false},
        // Each of the first three lines must fit minisign's buffer with its line end.
        {"untrusted comment line of 1022 bytes", With(prehashed, 0, filledTo(1022)), true},
        {"untrusted comment line of 1023 bytes", With(prehashed, 0, filledTo(1023)), false},
        {"CR CR ending the second line", With(prehashed, 1, append("\r\r")), false},
        {"trusted comment line of 8190 bytes", With(prehashed, 2, filledTo(8190)), true},
        {"trusted comment line of 8191 bytes", With(prehashed, 2, filledTo(8191)), false},
        {"NUL in the untrusted comment", With(prehashed, 0, append(nul)), false},
        {"NUL after the second line's base64", With(prehashed, 1, append(nul)), false},
        {"NUL after the trusted comment", With(prehashed, 2, append(nul)), false},
        // Base64 as minisign decodes it.
        {"unused bits set on the second line", With(prehashed, 1, unusedBits), true},
        {"unused bits set on the fourth line", With(prehashed, 3, unusedBits), true},
        {"fourth line without its padding", With(prehashed, 3, [](const std::string& line) {
             return line.substr(0, line.find('='));
         }), false},
        {"padding added to the second line", With(prehashed, 1, append("=")), false},
        // Lines missing or out of place.
        {"no fourth line", prehashed[0] + "\n" + prehashed[1] + "\n" + prehashed[2] + "\n", false},
        {"a blank line before the fourth", Joined({prehashed[0], prehashed[1], prehashed[2], "\n" + prehashed[3]}), false},
        {"trusted comment without its blank", With(prehashed, 2, [](const std::string& line) {
             return "trusted comment:" + line.substr(17);
         }), false},
        {"empty", "", false},
    };
    const std::string variant = world.Root + "/variant.minisig";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TempWorld::WriteFile(variant, c.Text);
        EXPECT_EQ(MinisignVerifies(file, variant, key.Public), c.Accepted) << "minisign -V differs from the row";
        EXPECT_EQ(Accepts(c.Text, key.Public, content), c.Accepted) << "the updater differs from the row";
    }
}

TEST(TrustedComment, FieldsAreReadOnlyWhenPlain) {
    const struct {
        std::string Comment;
        std::optional<std::int64_t> Timestamp;
        std::optional<std::string> File;
    } cases[] = {
        {"timestamp:1797137780\tfile:f.exe\thashed", 1797137780, "f.exe"},
        {"timestamp:1797137780\tfile:f.exe", 1797137780, "f.exe"},
        {"file:name with blanks.exe\ttimestamp:5", 5, "name with blanks.exe"},
        {"a comment of the maker's own", std::nullopt, std::nullopt},
        {"timestamp:\tfile:", std::nullopt, ""},
        {"timestamp:-5\tfile:f.exe", std::nullopt, "f.exe"},
        {"timestamp:12x\tfile:f.exe", std::nullopt, "f.exe"},
        {"timestamp:99999999999999999999\tfile:f.exe", std::nullopt, "f.exe"},
        // Given twice, neither is believed.
        {"timestamp:1\ttimestamp:2\tfile:f.exe", std::nullopt, "f.exe"},
        {"timestamp:1\tfile:f.exe\tfile:g.exe", 1, std::nullopt},
    };
    for (const auto& c : cases) {
        const platform::TrustedFields fields = platform::ParseTrustedComment(c.Comment);
        EXPECT_EQ(fields.Timestamp, c.Timestamp) << c.Comment;
        EXPECT_EQ(fields.File, c.File) << c.Comment;
    }
}

std::string Hex(const platform::Digest& digest) {
    static const char* const Digits = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : digest)
        text += std::string{Digits[byte >> 4], Digits[byte & 0x0F]};
    return text;
}

// The digest does not depend on how the stream was cut: one piece, the client's 16 KiB pieces, or
// pieces that straddle the blocks handed to the hashing thread.
TEST(StreamDigest, IsBlake2b512OfTheWholeStreamHoweverItIsCut) {
    platform::StreamDigest abc;
    abc.Add("ab");
    abc.Add("");
    abc.Add("c");
    EXPECT_EQ(Hex(abc.Finish()), "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
                                 "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");

    std::string stream(5 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < stream.size(); ++i)
        stream[i] = static_cast<char>(i * 131 % 251);
    platform::StreamDigest whole;
    whole.Add(stream);
    const std::string expected = Hex(whole.Finish());
    for (const std::size_t piece : {std::size_t{16384}, std::size_t{1000003}, std::size_t{1}}) {
        platform::StreamDigest cut;
        const std::size_t limit = piece == 1 ? 70000 : stream.size(); // byte by byte only for a while
        std::size_t at = 0;
        for (; at + piece <= limit; at += piece)
            cut.Add(std::string_view(stream).substr(at, piece));
        cut.Add(std::string_view(stream).substr(at));
        EXPECT_EQ(Hex(cut.Finish()), expected) << piece;
    }
}

} // namespace
