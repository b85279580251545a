#include "publish/SigningTool.h"

#include "platform/ChildProcess.h"
#include "platform/EndRequest.h"
#include "platform/FolderFiles.h"
#include "platform/Terminal.h"

#include <sodium.h>

namespace publish {
namespace {

constexpr std::size_t KeyFileLimit = 4096;

// minisign's last words, without its password prompt: the reason a person can act on.
std::string LastWords(const std::string& output) {
    std::size_t end = output.size();
    while (end > 0) {
        const std::size_t start = output.rfind('\n', end - 1);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        std::string line = output.substr(from, end - from);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
            line.pop_back();
        if (!line.empty() && !line.starts_with("Password")) return line;
        if (start == std::string::npos) break;
        end = start;
    }
    return "";
}

} // namespace

KeyProtection ProtectionOf(const std::string& path) {
    // minisign's secret key file: an untrusted comment, then base64 of "Ed", the KDF ("Sc" for
    // scrypt, two zero bytes for none), "B2" and the key. Eight base64 characters are the first
    // six bytes: enough to tell, and nothing of the key itself is decoded. A key file is some 300
    // bytes; a larger one is not minisign's. A key kept elsewhere and linked is the maker's own.
    std::optional<std::string> text =
        platform::ReadSmallFile(platform::CurrentFolder, path, KeyFileLimit, platform::SmallFileOwner::Anyone,
                                platform::FollowLink::Yes);
    if (!text) return KeyProtection::Unknown;
    const std::size_t line = text->find('\n');
    unsigned char head[6];
    std::size_t decoded = 0;
    const bool readable = line != std::string::npos && text->size() >= line + 1 + 8 &&
                          sodium_base642bin(head, sizeof head, text->data() + line + 1, 8, nullptr, &decoded,
                                            nullptr, sodium_base64_VARIANT_ORIGINAL) == 0 &&
                          decoded == sizeof head;
    sodium_memzero(text->data(), text->size());
    if (!readable || head[0] != 'E' || head[1] != 'd') return KeyProtection::Unknown;
    if (head[2] == 'S' && head[3] == 'c') return KeyProtection::Password;
    if (head[2] == 0 && head[3] == 0) return KeyProtection::None;
    return KeyProtection::Unknown;
}

Password::Password() {
    // Kept out of swap where the system allows; wiped either way.
    sodium_mlock(m_bytes.data(), m_bytes.size());
}

Password::~Password() {
    sodium_memzero(m_bytes.data(), m_bytes.size());
    sodium_munlock(m_bytes.data(), m_bytes.size());
}

bool AskPassword(const std::string& keyFile, Password& password, std::string& problem) {
    switch (platform::ReadSecretLine("Password for " + keyFile + ": ", password.m_bytes, password.m_size)) {
    case platform::TerminalAnswer::Read:
        return true;
    case platform::TerminalAnswer::NoTerminal:
        problem = "the secret key " + keyFile + " has a password, and there is no terminal to ask it on";
        break;
    case platform::TerminalAnswer::TooLong:
        problem = "the password is longer than " + std::to_string(password.m_bytes.size()) + " bytes";
        break;
    case platform::TerminalAnswer::NotGiven:
        problem = "no password was given";
        break;
    case platform::TerminalAnswer::Interrupted:
        problem = "interrupted at the password prompt";
        break;
    }
    return false;
}

std::string RunMinisign(const SigningRequest& request, const Password* password) {
    std::vector<std::string_view> input;
    if (password != nullptr) input = {password->View(), "\n"};
    const platform::ChildOutcome outcome =
        platform::RunChild({request.Program, "-S", "-q", "-s", request.SecretKey, "-m", request.File, "-x",
                            request.Output, "-t", request.Comment},
                           input, 8192);
    if (!outcome.StartFailure.empty()) return outcome.StartFailure;
    if (outcome.Succeeded()) return "";
    if (platform::EndRequested() != 0) return "interrupted";
    if (std::string reason = LastWords(outcome.Output); !reason.empty()) return reason;
    if (!outcome.Exited) return "ended by " + platform::SignalName(outcome.Signal);
    return "exit status " + std::to_string(outcome.ExitStatus);
}

} // namespace publish
