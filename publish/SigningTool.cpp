#include "publish/SigningTool.h"

#include "publish/MirrorFiles.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace publish {
namespace {

volatile std::sig_atomic_t InterruptSeen = 0;
constexpr int Stops[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction Saved[std::size(Stops)];

void NoteInterrupt(int) {
    InterruptSeen = 1;
}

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
    // six bytes: enough to tell, and nothing of the key itself is decoded.
    const Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file) return KeyProtection::Unknown;
    char text[1024];
    ssize_t got = 0;
    while ((got = read(file.Get(), text, sizeof text)) < 0 && errno == EINTR) {
    }
    const std::string_view read(text, got > 0 ? static_cast<std::size_t>(got) : 0);
    const std::size_t line = read.find('\n');
    unsigned char head[6];
    std::size_t decoded = 0;
    const bool readable = line != std::string_view::npos && read.size() >= line + 1 + 8 &&
                          sodium_base642bin(head, sizeof head, read.data() + line + 1, 8, nullptr, &decoded,
                                            nullptr, sodium_base64_VARIANT_ORIGINAL) == 0 &&
                          decoded == sizeof head;
    sodium_memzero(text, sizeof text);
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
    const Descriptor tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty) {
        problem = "the secret key " + keyFile + " has a password, and there is no terminal to ask it on";
        return false;
    }
    termios saved{};
    const bool terminal = tcgetattr(tty.Get(), &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        tcsetattr(tty.Get(), TCSAFLUSH, &quiet);
    }
    const std::string prompt = "Password for " + keyFile + ": ";
    bool ok = write(tty.Get(), prompt.data(), prompt.size()) == static_cast<ssize_t>(prompt.size());
    password.m_size = 0;
    bool tooLong = false;
    while (ok) {
        char c = 0;
        const ssize_t got = read(tty.Get(), &c, 1);
        if (got < 0 && errno == EINTR && !Interrupted()) continue;
        if (got <= 0 || c == '\n') {
            ok = got == 1 || (got == 0 && password.m_size > 0);
            break;
        }
        if (password.m_size == password.m_bytes.size())
            tooLong = true;
        else
            password.m_bytes[password.m_size++] = c;
        c = 0;
    }
    if (terminal) tcsetattr(tty.Get(), TCSAFLUSH, &saved);
    const ssize_t ended = write(tty.Get(), "\n", 1);
    static_cast<void>(ended); // only the look of the terminal depends on it
    if (tooLong) {
        ok = false;
        sodium_memzero(password.m_bytes.data(), password.m_bytes.size());
        password.m_size = 0;
        problem = "the password is longer than " + std::to_string(password.m_bytes.size()) + " bytes";
    } else if (!ok) {
        problem = Interrupted() ? "interrupted at the password prompt" : "no password was given";
    }
    return ok;
}

InterruptGuard::InterruptGuard() {
    InterruptSeen = 0;
    struct sigaction note {};
    note.sa_handler = NoteInterrupt;
    sigemptyset(&note.sa_mask);
    note.sa_flags = 0; // no SA_RESTART: a read at the prompt or a wait must see the signal
    for (std::size_t i = 0; i < std::size(Stops); ++i)
        sigaction(Stops[i], &note, &Saved[i]);
}

InterruptGuard::~InterruptGuard() {
    for (std::size_t i = 0; i < std::size(Stops); ++i)
        sigaction(Stops[i], &Saved[i], nullptr);
}

bool Interrupted() {
    return InterruptSeen != 0;
}

std::string RunMinisign(const SigningRequest& request, const Password* password) {
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0) return std::string("cannot make a pipe: ") + std::strerror(errno);
    Descriptor inputRead(input[0]);
    Descriptor inputWrite(input[1]);
    if (pipe2(output, O_CLOEXEC) != 0) return std::string("cannot make a pipe: ") + std::strerror(errno);
    Descriptor outputRead(output[0]);
    Descriptor outputWrite(output[1]);
    // Written before minisign starts, into the pipe's buffer: a minisign that ends without reading
    // cannot make this write fail. Without a password its input is empty: it never waits on a
    // terminal of its own.
    if (password != nullptr) {
        char end = '\n';
        iovec pieces[2] = {{const_cast<char*>(password->View().data()), password->View().size()}, {&end, 1}};
        if (writev(inputWrite.Get(), pieces, 2) != static_cast<ssize_t>(password->View().size() + 1))
            return std::string("cannot hand minisign the password: ") + std::strerror(errno);
    }
    inputWrite = Descriptor();

    std::vector<std::string> words{request.Program, "-S", "-q",           "-s", request.SecretKey, "-m",
                                   request.File,    "-x", request.Output, "-t", request.Comment};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inputRead.Get(), 0);
    posix_spawn_file_actions_adddup2(&actions, outputWrite.Get(), 1);
    posix_spawn_file_actions_adddup2(&actions, outputWrite.Get(), 2);
    pid_t child = 0;
    const int started = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return "cannot start " + request.Program + ": " + std::strerror(started);
    inputRead = Descriptor();
    outputWrite = Descriptor();

    // SIGTERM or SIGHUP reach this process alone (Ctrl-C reaches minisign too): it is passed on.
    bool stopped = false;
    const auto passOnInterrupt = [&] {
        if (!Interrupted() || stopped) return;
        kill(child, SIGTERM);
        stopped = true;
    };
    std::string said;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(outputRead.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            passOnInterrupt();
            continue;
        }
        if (got <= 0) break;
        said.append(buffer, static_cast<std::size_t>(got));
        if (said.size() > 16384) said.erase(0, said.size() - 8192);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return std::string("cannot wait for minisign: ") + std::strerror(errno);
        passOnInterrupt();
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    if (Interrupted()) return "interrupted";
    if (std::string reason = LastWords(said); !reason.empty()) return reason;
    if (WIFSIGNALED(status)) return std::string("ended by ") + strsignal(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

} // namespace publish
