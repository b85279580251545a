// A server folder's key list as it comes from the server: whatever the bytes, parsing never
// crashes, and a text that parses is exactly the text the list is written as, within its limits,
// with at least one key of each kind and none twice in a kind.
#include "platform/KeyListFile.h"
#include "tests/fuzz/FuzzCheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool NoneTwice(const std::vector<platform::SigningKey>& keys) {
    for (auto key = keys.begin(); key != keys.end(); ++key)
        if (std::find(key + 1, keys.end(), *key) != keys.end()) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string problem;
    const auto list = platform::ParseServerKeyList(text, problem);
    if (!list) {
        FUZZ_CHECK(!problem.empty());
        return 0;
    }
    FUZZ_CHECK(platform::WriteServerKeyList(*list) == text);
    FUZZ_CHECK(text.size() <= platform::KeyListLimit);
    FUZZ_CHECK(list->Version >= 1 && list->Expires >= 0);
    FUZZ_CHECK(!list->Roots.empty() && list->Roots.size() <= platform::KeyListMostKeys);
    FUZZ_CHECK(!list->Signing.empty() && list->Signing.size() <= platform::KeyListMostKeys);
    FUZZ_CHECK(NoneTwice(list->Roots) && NoneTwice(list->Signing));
    return 0;
}
