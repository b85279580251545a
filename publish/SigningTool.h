#pragma once
// The minisign program, as the publisher drives it: told whether the secret key has a password,
// handed that password on its standard input (never on its command line or in its environment)
// at every signature, so the maker types it once per run, and stopped with the run when the maker
// presses Ctrl-C or the run is asked to end (EndRequestNote of platform/EndRequest.h, which the
// run holds). The secret key itself stays minisign's: only the bytes that name its KDF are read.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace publish {

enum class KeyProtection {
    None,     // minisign signs without asking
    Password, // scrypt: minisign needs the password
    Unknown,  // unreadable, or not minisign's: minisign will say what is wrong
};
// What minisign's secret key file at path says of itself (a link there is followed).
KeyProtection ProtectionOf(const std::string& path);

// A password held in locked memory and wiped when the object ends.
class Password {
public:
    Password();
    ~Password();
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;

    std::string_view View() const { return {m_bytes.data(), m_size}; }

private:
    friend bool AskPassword(const std::string& keyFile, Password& password, std::string& problem);
    std::array<char, 1024> m_bytes{};
    std::size_t m_size = 0;
};

// Asks for the password of keyFile on the terminal (echo off), with the prompt
// "Password for KEYFILE: ", into password. False with the reason in problem when there is no
// terminal, the answer is too long, or the run was asked to end at the prompt.
bool AskPassword(const std::string& keyFile, Password& password, std::string& problem);

struct SigningRequest {
    std::string Program;   // "minisign", looked up on PATH
    std::string SecretKey; // its secret key file
    std::string File;      // the file to sign, by path
    std::string Output;    // where minisign writes the signature
    std::string Comment;   // the trusted comment
};
// Runs minisign for the request, with the password (when given) on its standard input and
// nothing on it otherwise. Empty when minisign ended with success; else why not, in minisign's
// own last words when it said something.
std::string RunMinisign(const SigningRequest& request, const Password* password);

} // namespace publish
