#pragma once
// The clock rule of every signature the maker's tool makes: a new signature must be later than the
// one it replaces, or every updater that took that one refuses the new one as rolled back. When
// this computer's clock is not later, the change is refused naming both times, or with --force
// dated one second after the published one (unless that is more than a day ahead of the clock,
// which updaters would refuse as made in the future).
#include <cstdint>
#include <optional>
#include <string>

namespace publish {

struct SigningTime {
    std::int64_t At = 0; // the time to sign with
    std::string Refusal; // why no time can be given (one line, naming signedName); empty when one can
    std::string Forced;  // the line that tells a forced time; empty when now is later
};

// The time a new signature of signedName gets at now, when the one it replaces (published: "the
// published one", "its published signature") was signed at floor.
SigningTime ChooseSigningTime(const std::string& signedName, std::optional<std::int64_t> floor,
                              const std::string& published, std::int64_t now, bool force);

} // namespace publish
