#pragma once
// The maker's publish of a key list: the next version of the signed list of keys of each server
// folder of a mirror (keys.txt of platform/KeyListFile.h), as one transaction with the rules of a
// publish of programs. Under the mirror's lock each folder's published list is read; the new one
// is its version plus one (1 for the first) and names the signing keys given, and the roots given
// or, when none are, the published list's (for the first list: the public keys of the keys that
// sign it). Each secret key given signs it once, by minisign, and the signatures stand one after
// another in keys.txt.minisig, in the order given. It is published only when the published list
// would take it as its next link (JudgeKeyList): signed by one of its roots (the first list: by
// the keys given), for its folder and version, later than it; a key that is no root of it is
// refused before anything is signed, and so is a clock that is not later than the published
// signature (or, with Force, the list is signed one second after it). Every version ever published
// stays byte for byte as keys.N.txt beside keys.txt, the new one included: the copies go into
// place first, then keys.txt and its signature, in both folders or in neither. What it writes gets
// the read permissions of the folder's programs (of the folder itself when it holds none),
// whatever the umask; a replaced file keeps its mode and owner. A password is asked once per
// secret key that has one.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct KeyListOptions {
    std::string Mirror;                   // holds ftp/ and ftp/64/
    std::vector<std::string> SecretKeys;  // the keys that sign the new lists, each with its public key
                                          // beside it (PublicKeyBeside)
    std::vector<std::string> SigningKeys; // public key files: the new lists' signing keys
    std::vector<std::string> RootKeys;    // public key files: their roots; none: as the published list's
    int ExpiresDays = 365;                // how long the new lists are valid
    std::int64_t Now = 0;                 // this computer's clock, seconds since the epoch
    bool Force = false;                   // sign after a published list that is not earlier than Now
    std::string Minisign = "minisign";    // the signing program
};

// The public key file of a secret one: ROOT.pub for ROOT.key, else the name with .pub added.
std::string PublicKeyBeside(const std::string& secretKey);

// One line per folder to out (the version signed, a version kept as its copy), each failure to err
// (one line each, naming the file or key), a summary last. Returns the exit status: 0 when the new
// lists are in place, 1 otherwise (a key that is not a root, a clock refused, minisign failed,
// another publish holds the mirror: the mirror is then as it was), or the shell's status for the
// signal (130, 143) when the run was asked to end before anything was put in place.
int PublishKeyList(const KeyListOptions& options, std::ostream& out, std::ostream& err);
