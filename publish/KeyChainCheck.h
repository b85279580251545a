#pragma once
// A server folder's key list judged by the check of a mirror as an updater that trusts one root
// key would follow it: every version from the first (keys.1.txt, signed by that root) to the
// newest (keys.txt) a link of the chain (JudgeKeyList: signed by a root of the version before, for
// the folder and its version, later than it, not from the future), keys.txt the same as its kept
// copy, and the newest version not expired, nor within KeyListWarningDays of it.
#include "platform/KeyListFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace publish {

inline constexpr std::int64_t KeyListWarningDays = 30;

struct KeyChainFindings {
    bool HasList = false; // keys.txt or a kept version stands in the folder
    // keys.txt as it reads, when it does, whether its chain holds or not: its signing keys are the
    // ones the folder's programs are judged by.
    std::optional<platform::ServerKeyList> Newest;
    std::vector<std::string> Problems; // one line each, naming the file: "ftp/64/keys.2.txt: ..."
};

// The chain of the open folder at path ("ftp/64/"), whose entries are names, from root (rootFile:
// how the maker named it) at the instant now.
KeyChainFindings CheckKeyChain(int folder, const std::string& path, const std::vector<std::string>& names,
                               const platform::SigningKey& root, const std::string& rootFile,
                               std::int64_t now);

} // namespace publish
