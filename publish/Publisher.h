#pragma once
// The maker's side of a release: signs every program file of a mirror's two server folders
// (ftp/ and ftp/64/) whose signature is missing or no longer matches it, and writes and signs
// each folder's catalogue (name, size, time, signing time and BLAKE2b-512 of every program). A
// folder without programs gets no catalogue, and one left there by an earlier publish is removed;
// a folder in which a program failed keeps the catalogue it had. Every signature is made by the
// minisign program, so the secret key, its password prompt and its format stay in the tool the
// maker trusts; this code never reads the secret key. Signatures are checked with the public key,
// the same way the updater checks them. Nothing is left half-written: each file is made under a
// temporary name in its folder and renamed into place.
#include <cstdint>
#include <ostream>
#include <string>

struct PublishOptions {
    std::string Mirror;          // holds ftp/ and ftp/64/
    std::string SecretKey;       // minisign's secret key file
    std::string PublicKey;       // its public key file
    int ExpiresDays = 30;        // how long a catalogue signature is valid
    std::int64_t Now = 0;        // the signing time, seconds since the epoch
    std::string Minisign = "minisign"; // the signing program
};

// One line per file to out (signed / kept / skipped and why), failures to err, a summary last.
// Returns the exit status: 0 when every signature and catalogue is in place, 1 otherwise.
int Publish(const PublishOptions& options, std::ostream& out, std::ostream& err);
