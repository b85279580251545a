// Decoding the outside texts of signed downloads: key lists as users write them in the settings,
// and the fields of a trusted comment.
#include "platform/Signature.h"
#include "platform/StreamDigest.h"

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
