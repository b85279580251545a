/*
 * Chooses the time for a new signature's trusted comment from this computer's clock and the
 * replaced signature's time. The result is that time, a one-line refusal, or the time together
 * with a note that --force moved it.
 */
#include "publish/SigningClock.h"

#include "platform/MirrorRules.h"
#include "publish/SignatureCheck.h"

namespace publish {

SigningTime ChooseSigningTime(const std::string& signedName, std::optional<std::int64_t> floor,
                              const std::string& published, std::int64_t now, bool force) {
    // Only a strictly later clock passes: with floor 1000, now 1000 is refused just as 999 is.
    if (!floor || now > *floor) return {now, "", ""};
    const std::string then = ReadableUtc(*floor);
    const std::string clock = "this computer's clock says " + ReadableUtc(now);
    if (!force)
        return {now,
                signedName + ": " + published + " was signed at " + then + ", and " + clock +
                    ": a new one must be later, or every updater refuses it as rolled back. Wait until " +
                    ReadableUtc(*floor + 1) + ", or check this computer's clock and run again with --force",
                ""};
    // Forced, floor 1000 gives 1001, whatever the clock says.
    const std::int64_t at = *floor + 1;
    // With now 500 and an allowance of a day (86400), a floor of 90000 gives 90001 > 86900 and is
    // refused.
    if (at > now + platform::FutureAllowance)
        return {now,
                signedName + ": " + published + " was signed at " + then + ", more than a day ahead of " +
                    "this computer's clock (" + ReadableUtc(now) +
                    "): every updater would refuse a signature made " +
                    "after it as made in the future. If this clock is right, remove that signature by hand",
                ""};
    return {at, "",
            signedName + ": signed at " + ReadableUtc(at) + ", one second after " + published + " (" + then +
                "), as --force asked; " + clock};
}

} // namespace publish
