// hentraEn-publish: signs a mirror's programs and writes their signed catalogues, or its folders'
// signed key lists.
#include "platform/KeyListFile.h"
#include "publish/KeyListPublisher.h"
#include "publish/MirrorCheck.h"
#include "publish/Publisher.h"

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

// Printed to stdout for --help, and after the reason on stderr for any command-line error.
const char* const Usage =
    "Usage: hentraEn-publish [-s SECRET_KEY] [-p PUBLIC_KEY] [--expires DAYS] [--force] MIRROR\n"
    "       hentraEn-publish --keys ROOT_KEY [--keys ROOT_KEY...] --signing PUBLIC_KEY\n"
    "                        [--signing PUBLIC_KEY...] [--root PUBLIC_KEY...] [--expires DAYS]\n"
    "                        [--force] MIRROR\n"
    "       hentraEn-publish --check [-p PUBLIC_KEY] MIRROR\n"
    "       hentraEn-publish --help | --version\n"
    "\n"
    "Signs the programs of MIRROR/ftp/ and MIRROR/ftp/64/ for the Kveldor updater and writes each\n"
    "folder's signed catalogue (catalogue.txt and catalogue.txt.minisig). With --keys, writes each\n"
    "folder's next signed key list instead (keys.txt and keys.txt.minisig): which keys may sign its\n"
    "programs (the signing keys) and which may sign the list's next version (the root keys).\n"
    "\n"
    "  -s SECRET_KEY    minisign's secret key (default ~/.minisign/minisign.key); when it has a\n"
    "                   password, it is asked once, on the terminal, for the whole run. In a folder\n"
    "                   with a key list it must be one of the list's signing keys\n"
    "  -p PUBLIC_KEY    its public key, to check signatures (default: SECRET_KEY with .pub for\n"
    "                   .key, else ./minisign.pub); with --check, in a folder with a key list, the\n"
    "                   root key the list's first version was signed with\n"
    "  --expires DAYS   how long the catalogues are valid (default 30), or with --keys the key\n"
    "                   lists (default 365)\n"
    "  --force          sign even though a published signature is not older than this computer's\n"
    "                   clock: the new one is dated one second after it\n"
    "  --check          change nothing: check the published MIRROR as the updater and a web server\n"
    "                   running as another user would, one line per problem\n"
    "  --keys ROOT_KEY  a root's minisign secret key, its public key beside it (ROOT.pub for\n"
    "                   ROOT.key); each given (at most 4) signs the new key lists, one signature\n"
    "                   after another. One of them must be a root of the published list (a hand-over\n"
    "                   signs with the old root and the new one); the first list is signed with the\n"
    "                   key the updaters trust. A password is asked once per key that has one\n"
    "  --signing PUBLIC_KEY  a signing key of the new lists (at least one)\n"
    "  --root PUBLIC_KEY     a root key of the new lists (default: the published list's roots; for\n"
    "                   the first list, the public keys of the --keys keys)\n"
    "\n"
    "A program whose NAME.minisig still matches it, and what the published catalogue says of it,\n"
    "keeps it; others are signed with the trusted comment \"timestamp:NOW<TAB>file:FOLDER/NAME\".\n"
    "Every file is signed first; only when all succeeded do the new signatures and then the\n"
    "catalogues take their places. A failure anywhere leaves every published signature and\n"
    "catalogue as it was. A new signature must be later than the one it replaces: when this\n"
    "computer's clock is not, nothing is changed (wait, or check the clock and use --force).\n"
    "A new key list is the published one's version plus one (1 for the first), and is published\n"
    "only when updaters that follow the published one take it; every version stays beside it as\n"
    "keys.N.txt, and both folders get theirs or neither does.\n"
    "One publish of a mirror at a time: a second one stops at once and changes nothing (the lock\n"
    "is MIRROR/.hentraEn-publish.lock).\n"
    "A folder without programs gets no catalogue (one left by an earlier run is removed).\n"
    "A new signature can be read by whoever can read its program (a catalogue or key list: the\n"
    "folder's programs), whatever the umask; a replaced one keeps its mode and owner. ftp/ or\n"
    "ftp/64/ may be a symbolic link to the folder to publish.\n"
    "Exit status 0 when everything is in place (--check: no problem), 1 on any failure or\n"
    "problem, 2 on a wrong command line, 130 (143) when Ctrl-C (SIGTERM) stopped a publish:\n"
    "the mirror is then as it was.\n";

// Without HOME the default is relative to the current folder: ./.minisign/minisign.key.
std::string DefaultSecretKey() {
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.minisign/minisign.key";
}

std::string DefaultPublicKey(const std::string& secret) {
    // "/k/a.key" gives "/k/a.pub". The size check keeps a bare ".key" from becoming ".pub". Any
    // other name falls back to minisign.pub in the current folder.
    if (secret.size() > 4 && secret.ends_with(".key")) return secret.substr(0, secret.size() - 4) + ".pub";
    return "minisign.pub";
}

// The days of --expires: 1 to 3650; nullopt otherwise.
std::optional<int> Days(const std::string& text) {
    char* end = nullptr;
    // strtol skips leading whitespace and takes a sign, so " 30" and "+30" pass, but "30d" fails
    // on *end. An out-of-range number clamps to LONG_MAX and fails the upper bound.
    const long value = std::strtol(text.c_str(), &end, 10);
    // The empty test is explicit: strtol on "" leaves end at the terminating '\0'.
    if (text.empty() || *end != '\0' || value < 1 || value > 3650) return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

int main(int argc, char** argv) {
    // Every word after the program name, handled in one pass.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    PublishOptions options;
    // Set before parsing so a later -s can override it (secretKey is applied only after the mode
    // is known).
    options.SecretKey = DefaultSecretKey();
    KeyListOptions keyList;
    // -s and -p are held apart from options so key-list mode can refuse them when they were given
    // at all.
    std::string secretKey;
    std::string publicKey;
    // Left empty when not given, so each mode applies its own default: 30 for catalogues,
    // KeyListOptions' own for key lists.
    std::optional<int> days;
    bool check = false;
    // Every command-line error ends here with status 2, the reason first and then the usage.
    const auto wrong = [](const std::string& why) {
        std::cerr << "hentraEn-publish: " << why << "\n\n" << Usage;
        return 2;
    };
    // A repeated -s, -p or --expires keeps its last value, while --keys, --signing and --root
    // accumulate.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        // Honoured only when reached: an error in an earlier word has already returned 2.
        if (word == "--help") {
            std::cout << Usage;
            return 0;
        }
        if (word == "--version") {
            std::cout << "hentraEn-publish " << HENTRA_VERSION << '\n';
            return 0;
        }
        // The next word is taken as the value whatever it looks like, so "-s --force" names a key
        // file "--force".
        if ((word == "-s" || word == "-p" || word == "--expires" || word == "--keys" || word == "--signing" ||
             word == "--root") &&
            !hasValue)
            return wrong(word + " needs a value");
        if (word == "-s") {
            secretKey = arguments[++i];
        } else if (word == "-p") {
            publicKey = arguments[++i];
        } else if (word == "--expires") {
            days = Days(arguments[++i]);
            if (!days) return wrong("--expires takes 1 to 3650 days");
        } else if (word == "--keys") {
            keyList.SecretKeys.push_back(arguments[++i]);
        } else if (word == "--signing") {
            keyList.SigningKeys.push_back(arguments[++i]);
        } else if (word == "--root") {
            keyList.RootKeys.push_back(arguments[++i]);
        } else if (word == "--force") {
            options.Force = true;
        } else if (word == "--check") {
            check = true;
        } else if (!word.empty() && word[0] == '-') {
            return wrong("unknown option " + word);
        } else if (options.Mirror.empty()) {
            options.Mirror = word;
        } else {
            return wrong("one MIRROR only");
        }
    }
    if (options.Mirror.empty()) return wrong("no MIRROR given");
    // Read once, after parsing, so every signature and check of the run uses the same instant.
    options.Now = static_cast<std::int64_t>(std::time(nullptr));
    // Any --keys selects key-list mode. The conflicting options are refused before anything is
    // read or signed.
    if (!keyList.SecretKeys.empty()) {
        if (check) return wrong("--check changes nothing: --keys has no place beside it");
        if (!secretKey.empty() || !publicKey.empty())
            return wrong("--keys signs key lists with root keys: -s and -p have no place beside it");
        if (keyList.SecretKeys.size() > platform::KeyListMostSignatures)
            return wrong("--keys at most " + std::to_string(platform::KeyListMostSignatures) + " times");
        if (keyList.SigningKeys.empty()) return wrong("--keys needs at least one --signing key");
        keyList.Mirror = options.Mirror;
        // Without --expires the key list keeps KeyListOptions' default.
        keyList.ExpiresDays = days.value_or(keyList.ExpiresDays);
        keyList.Now = options.Now;
        keyList.Force = options.Force;
        return PublishKeyList(keyList, std::cout, std::cerr);
    }
    // Catalogue mode refuses key-list options rather than ignoring them.
    if (!keyList.SigningKeys.empty() || !keyList.RootKeys.empty())
        return wrong("--signing and --root name the keys of a new key list: they go with --keys");
    if (!secretKey.empty()) options.SecretKey = secretKey;
    options.ExpiresDays = days.value_or(options.ExpiresDays);
    // Derived from the final secret key path, so "-s a.key" alone also selects a.pub.
    options.PublicKey = publicKey.empty() ? DefaultPublicKey(options.SecretKey) : publicKey;
    if (check) {
        if (options.Force) return wrong("--check changes nothing: --force has no place beside it");
        // Returns the check's own status (0 when no problem is found); nothing is written.
        return CheckMirror(options, std::cout, std::cerr);
    }
    // The publish's status: 0, 1, or the signal's shell status when interrupted.
    return Publish(options, std::cout, std::cerr);
}
