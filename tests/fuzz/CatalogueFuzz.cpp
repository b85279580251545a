// A server folder's catalogue as it comes from the server: whatever the bytes, parsing never
// crashes, and a text that parses is exactly the text the catalogue is written as, so one folder
// state has one catalogue text and no two texts read the same.
#include "platform/MirrorRules.h"
#include "platform/ServerCatalogue.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string problem;
    const auto catalogue = platform::ParseCatalogue(text, problem);
    if (!catalogue) {
        FUZZ_CHECK(!problem.empty());
        return 0;
    }
    FUZZ_CHECK(platform::WriteCatalogue(*catalogue) == text);
    for (const auto& [name, entry] : catalogue->Files) {
        FUZZ_CHECK(platform::ProgramName(name));
        FUZZ_CHECK(entry.Size >= 0 && entry.Modified >= 0 && entry.Signed >= 0);
    }
    return 0;
}
