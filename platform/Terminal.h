#pragma once
// A line typed on the controlling terminal (/dev/tty), as a password is asked: whatever standard
// input and output are, the person at the terminal answers, and nothing typed is echoed.
#include <cstddef>
#include <span>
#include <string>

namespace platform {

enum class TerminalAnswer {
    Read,        // the line is in the buffer
    NoTerminal,  // there is no terminal to ask on
    TooLong,     // the line did not fit; the buffer is wiped
    NotGiven,    // the terminal closed before a line was typed
    Interrupted, // an end request (EndRequested() of EndRequest.h) came while it waited
};
// Writes prompt to the terminal, turns echo off, reads one line into buffer (length set to its
// bytes, the line end left out), puts the terminal's settings back and ends the line on the screen.
TerminalAnswer ReadSecretLine(const std::string& prompt, std::span<char> buffer, std::size_t& length);

} // namespace platform
