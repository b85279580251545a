#pragma once
// A minisign signature of a mirror file judged as the updater judges it: by the publisher, to tell
// whether a signature in place still vouches for its file, and by its check of a published mirror.
#include "platform/Signature.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace publish {

inline constexpr std::int64_t Day = 24 * 60 * 60;

// The key in minisign's public key file at path; nullopt when it holds none.
std::optional<platform::SigningKey> ReadPublicKey(const std::string& path);
// What both the publish and the check start with: libsodium started and the key at path read;
// nullopt with one line on err ("hentraEn-publish: ...") when either cannot be done.
std::optional<platform::SigningKey> StartWithPublicKey(const std::string& path, std::ostream& err);

// Its trusted fields when the signature is one of the keys' and verifies for the file and its
// trusted comment; otherwise the problem in a few words ("no signature", "does not match its
// signature"), and whether it was made by none of the keys ("signed with another key").
struct MirrorFileVerdict {
    std::optional<platform::TrustedFields> Fields;
    std::string Problem;
    bool OtherSigner = false;
};
// text is the signature file (nullopt: none there), keys those that may have made it, digest the
// file's BLAKE2b-512; content gives the file's bytes, asked only for a signature over the bytes
// themselves (minisign -l).
MirrorFileVerdict JudgeMirrorFile(const std::optional<std::string>& text,
                                  const std::vector<platform::SigningKey>& keys,
                                  const platform::Digest& digest,
                                  const std::function<std::string()>& content);
// What an updater would refuse in a verified signature's fields for the file signedName at the
// instant now ("signed for ftp/Vokta.exe"); empty when nothing.
std::string NamingProblem(const platform::TrustedFields& fields, const std::string& signedName,
                          std::int64_t now);
// The signing time the signature text carries, whether or not it verifies.
std::optional<std::int64_t> WrittenTime(const std::optional<std::string>& text);

// An instant as people read it: "2026-12-13 14:20:05 UTC".
std::string ReadableUtc(std::int64_t instant);

} // namespace publish
