// hentraEn-publish: signs a mirror's programs and writes their signed catalogues.
#include "publish/MirrorCheck.h"
#include "publish/Publisher.h"

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

namespace {

const char* const Usage =
    "Usage: hentraEn-publish [-s SECRET_KEY] [-p PUBLIC_KEY] [--expires DAYS] [--force] MIRROR\n"
    "       hentraEn-publish --check [-p PUBLIC_KEY] MIRROR\n"
    "       hentraEn-publish --help | --version\n"
    "\n"
    "Signs the programs of MIRROR/ftp/ and MIRROR/ftp/64/ for the Kveldor updater and writes each\n"
    "folder's signed catalogue (catalogue.txt and catalogue.txt.minisig).\n"
    "\n"
    "  -s SECRET_KEY    minisign's secret key (default ~/.minisign/minisign.key); when it has a\n"
    "                   password, it is asked once, on the terminal, for the whole run\n"
    "  -p PUBLIC_KEY    its public key, to check signatures (default: SECRET_KEY with .pub for\n"
    "                   .key, else ./minisign.pub)\n"
    "  --expires DAYS   how long the catalogues are valid (default 30)\n"
    "  --force          sign even though a published signature is not older than this computer's\n"
    "                   clock: the new one is dated one second after it\n"
    "  --check          change nothing: check the published MIRROR as the updater and a web server\n"
    "                   running as another user would, one line per problem\n"
    "\n"
    "A program whose NAME.minisig still matches it, and what the published catalogue says of it,\n"
    "keeps it; others are signed with the trusted comment \"timestamp:NOW<TAB>file:FOLDER/NAME\".\n"
    "Every file is signed first; only when all succeeded do the new signatures and then the\n"
    "catalogues take their places. A failure anywhere leaves every published signature and\n"
    "catalogue as it was. A new signature must be later than the one it replaces: when this\n"
    "computer's clock is not, nothing is changed (wait, or check the clock and use --force).\n"
    "One publish of a mirror at a time: a second one stops at once and changes nothing (the lock\n"
    "is MIRROR/.hentraEn-publish.lock).\n"
    "A folder without programs gets no catalogue (one left by an earlier run is removed).\n"
    "A new signature can be read by whoever can read its program (a catalogue: the folder's\n"
    "programs), whatever the umask; a replaced one keeps its mode and owner. ftp/ or ftp/64/ may\n"
    "be a symbolic link to the folder to publish.\n"
    "Exit status 0 when everything is in place (--check: no problem), 1 on any failure or\n"
    "problem, 2 on a wrong command line, 130 (143) when Ctrl-C (SIGTERM) stopped a publish:\n"
    "the mirror is then as it was.\n";

std::string DefaultSecretKey() {
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.minisign/minisign.key";
}

std::string DefaultPublicKey(const std::string& secret) {
    if (secret.size() > 4 && secret.ends_with(".key")) return secret.substr(0, secret.size() - 4) + ".pub";
    return "minisign.pub";
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    PublishOptions options;
    options.SecretKey = DefaultSecretKey();
    std::string publicKey;
    bool check = false;
    const auto wrong = [](const std::string& why) {
        std::cerr << "hentraEn-publish: " << why << "\n\n" << Usage;
        return 2;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (word == "--help") {
            std::cout << Usage;
            return 0;
        }
        if (word == "--version") {
            std::cout << "hentraEn-publish " << HENTRA_VERSION << '\n';
            return 0;
        }
        if ((word == "-s" || word == "-p" || word == "--expires") && !hasValue)
            return wrong(word + " needs a value");
        if (word == "-s") {
            options.SecretKey = arguments[++i];
        } else if (word == "-p") {
            publicKey = arguments[++i];
        } else if (word == "--expires") {
            const std::string& days = arguments[++i];
            char* end = nullptr;
            const long value = std::strtol(days.c_str(), &end, 10);
            if (days.empty() || *end != '\0' || value < 1 || value > 3650)
                return wrong("--expires takes 1 to 3650 days");
            options.ExpiresDays = static_cast<int>(value);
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
    options.PublicKey = publicKey.empty() ? DefaultPublicKey(options.SecretKey) : publicKey;
    options.Now = static_cast<std::int64_t>(std::time(nullptr));
    if (check) {
        if (options.Force) return wrong("--check changes nothing: --force has no place beside it");
        return CheckMirror(options, std::cout, std::cerr);
    }
    return Publish(options, std::cout, std::cerr);
}
