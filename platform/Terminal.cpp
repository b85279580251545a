/*
 * Asks for a secret line on the controlling terminal and reads it one byte at a time up to a
 * newline. It always restores the terminal's saved settings, and on any answer but Read it wipes
 * the whole buffer.
 */
#include "platform/Terminal.h"

#include "platform/Descriptor.h"
#include "platform/EndRequest.h"

#include <cerrno>
#include <fcntl.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

TerminalAnswer ReadSecretLine(const std::string& prompt, std::span<char> buffer, std::size_t& length) {
    length = 0;
    const Descriptor tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty) return TerminalAnswer::NoTerminal;
    termios saved{};
    const bool terminal = tcgetattr(tty.Get(), &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        // TCSAFLUSH also drops input typed before the prompt, so it cannot become part of the
        // secret.
        tcsetattr(tty.Get(), TCSAFLUSH, &quiet);
    }
    TerminalAnswer answer = TerminalAnswer::Read;
    if (write(tty.Get(), prompt.data(), prompt.size()) != static_cast<ssize_t>(prompt.size()))
        answer = TerminalAnswer::NoTerminal;
    bool tooLong = false;
    while (answer == TerminalAnswer::Read) {
        char c = 0;
        const ssize_t got = read(tty.Get(), &c, 1);
        // A signal-interrupted read retries unless an end was requested; then the failed read ends
        // the loop as Interrupted.
        if (got < 0 && errno == EINTR && EndRequested() == 0) continue;
        if (got <= 0 || c == '\n') {
            if (got < 0)
                answer = EndRequested() != 0 ? TerminalAnswer::Interrupted : TerminalAnswer::NotGiven;
            else if (got == 0 && length == 0)
                answer = TerminalAnswer::NotGiven;
            break;
        }
        // Read on to the line's end, so what was typed past the room does not stay for the shell.
        if (length == buffer.size())
            tooLong = true;
        else
            buffer[length++] = c;
        c = 0;
    }
    if (terminal) tcsetattr(tty.Get(), TCSAFLUSH, &saved);
    [[maybe_unused]] const ssize_t ended = write(tty.Get(), "\n", 1); // only the look of the screen
    if (tooLong && answer == TerminalAnswer::Read) answer = TerminalAnswer::TooLong;
    if (answer != TerminalAnswer::Read) {
        sodium_memzero(buffer.data(), buffer.size());
        length = 0;
    }
    return answer;
}

} // namespace platform
