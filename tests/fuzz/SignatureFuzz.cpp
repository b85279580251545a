// The maker's public keys and signature files as they come from the settings and the server:
// whatever the bytes, parsing never crashes, a key list accounts for every token, and a parsed
// signature file written out again in minisign's layout reads back to the same values. Checking
// a parsed signature against a key may only ever say yes or no.
//
// Input: one byte that picks what the rest is: even, a signature file; odd, a key list.
#include "platform/Signature.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <sodium.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A key minisign made, so that a signature of the corpus can meet a real key.
const char* const KnownKey = "RWQ5hZt+yTVY0XxK3uZzeOj5gMya/a7VKMBqU9hmmqUyeSXCFCOTkfuO";

std::string Base64(const unsigned char* bytes, std::size_t size) {
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating NUL
    return text;
}

// The values in minisign's four lines, as minisign writes them: LF ends, since a trusted comment
// line that fitted minisign's buffer with an LF may not fit it with CR LF.
std::string Written(const platform::Minisig& signature) {
    std::vector<unsigned char> first(signature.Algorithm.begin(), signature.Algorithm.end());
    first.insert(first.end(), signature.Signer.begin(), signature.Signer.end());
    first.insert(first.end(), signature.Signature.begin(), signature.Signature.end());
    return "untrusted comment: written again\n" + Base64(first.data(), first.size()) + "\ntrusted comment: " +
           signature.TrustedComment + "\n" + Base64(signature.GlobalSignature.data(), signature.GlobalSignature.size()) +
           "\n";
}

bool Same(const platform::Minisig& a, const platform::Minisig& b) {
    return a.Algorithm == b.Algorithm && a.Signer == b.Signer && a.Signature == b.Signature &&
           a.TrustedComment == b.TrustedComment && a.GlobalSignature == b.GlobalSignature;
}

std::size_t Tokens(std::string_view text) {
    std::size_t count = 0;
    bool inside = false;
    for (const char c : text) {
        const bool separator = c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',';
        if (!separator && !inside) ++count;
        inside = !separator;
    }
    return count;
}

void CheckSignatureFile(std::string_view text) {
    std::string problem;
    const auto signature = platform::ParseMinisig(text, problem);
    if (!signature) {
        FUZZ_CHECK(!problem.empty());
        return;
    }
    std::string again;
    const auto reread = platform::ParseMinisig(Written(*signature), again);
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(Same(*signature, *reread));

    const auto key = platform::ParseSigningKey(KnownKey);
    FUZZ_CHECK(key.has_value());
    const platform::Digest digest{};
    // Only whether they verify is in question; they must not fail in any other way.
    (void)platform::VerifiesDigest(*signature, *key, digest);
    (void)platform::VerifiesContent(*signature, *key, text);
    (void)platform::VerifiesTrustedComment(*signature, *key);
    const platform::TrustedFields fields = platform::ParseTrustedComment(signature->TrustedComment);
    if (fields.Timestamp) FUZZ_CHECK(*fields.Timestamp >= 0);
    if (fields.File) FUZZ_CHECK(fields.File->find('\t') == std::string::npos);
}

void CheckKeyList(std::string_view text) {
    const platform::KeyList list = platform::ParseKeyList(text);
    FUZZ_CHECK_EQ(list.Keys.size() + list.Unusable.size(), Tokens(text));
    for (const platform::SigningKey& key : list.Keys) {
        std::vector<unsigned char> bytes{'E', 'd'};
        bytes.insert(bytes.end(), key.Id.begin(), key.Id.end());
        bytes.insert(bytes.end(), key.Key.begin(), key.Key.end());
        const auto reread = platform::ParseSigningKey(Base64(bytes.data(), bytes.size()));
        FUZZ_CHECK(reread.has_value());
        FUZZ_CHECK(reread->Id == key.Id && reread->Key == key.Key);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    fuzz::SetInput(input);
    if (input.empty()) return 0;
    const std::string_view rest = input.substr(1);
    if (static_cast<unsigned char>(input[0]) % 2 == 0)
        CheckSignatureFile(rest);
    else
        CheckKeyList(rest);
    return 0;
}
