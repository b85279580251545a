#pragma once
// Starts the program's units in dependency order and stops them in reverse order when it goes
// out of scope, so the shut-down runs on every way out of main().
class UnitLifetime {
public:
    UnitLifetime();
    ~UnitLifetime();
    UnitLifetime(const UnitLifetime&) = delete;
    UnitLifetime& operator=(const UnitLifetime&) = delete;
};

// Waits for libcurl, which loads on a second thread from the start; false, after telling the user
// why, when it cannot be used (the network library comes with the package; nothing here works
// without it).
bool NetworkLibraryUsable();
