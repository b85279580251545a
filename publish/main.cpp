// hentraEn-publish: signs a mirror's programs and writes their signed catalogues.
#include "publish/Publisher.h"

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

namespace {

const char* const Usage =
    "Usage: hentraEn-publish [-s SECRET_KEY] [-p PUBLIC_KEY] [--expires DAYS] MIRROR\n"
    "       hentraEn-publish --help | --version\n"
    "\n"
    "Signs the programs of MIRROR/ftp/ and MIRROR/ftp/64/ for the Kveldor updater and writes each\n"
    "folder's signed catalogue (catalogue.txt and catalogue.txt.minisig).\n"
    "\n"
    "  -s SECRET_KEY    minisign's secret key (default ~/.minisign/minisign.key); minisign asks\n"
    "                   for its password\n"
    "  -p PUBLIC_KEY    its public key, to check signatures (default: SECRET_KEY with .pub for\n"
    "                   .key, else ./minisign.pub)\n"
    "  --expires DAYS   how long the catalogues are valid (default 30)\n"
    "\n"
    "A program whose NAME.minisig still matches it keeps it; others are signed with the trusted\n"
    "comment \"timestamp:NOW<TAB>file:FOLDER/NAME\". A folder without programs gets no catalogue\n"
    "(one left by an earlier run is removed). Exit status 0 when everything is in place, 1 on any\n"
    "failure, 2 on a wrong command line.\n";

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
        if ((word == "-s" || word == "-p" || word == "--expires") && !hasValue) return wrong(word + " needs a value");
        if (word == "-s") {
            options.SecretKey = arguments[++i];
        } else if (word == "-p") {
            publicKey = arguments[++i];
        } else if (word == "--expires") {
            const std::string& days = arguments[++i];
            char* end = nullptr;
            const long value = std::strtol(days.c_str(), &end, 10);
            if (days.empty() || *end != '\0' || value < 1 || value > 3650) return wrong("--expires takes 1 to 3650 days");
            options.ExpiresDays = static_cast<int>(value);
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
    return Publish(options, std::cout, std::cerr);
}
