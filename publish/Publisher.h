#pragma once
// The maker's side of a release, as one transaction over a mirror's two server folders (ftp/ and
// ftp/64/). Under the mirror's lock it reads every program file once, from one descriptor (size,
// time and BLAKE2b-512 all from that open file), keeps each signature that still verifies and still
// agrees with what the published catalogue said of its file, and has minisign sign the rest into
// temporary files, each checked against the digest read and its file checked unchanged afterwards.
// Only when every file of both folders succeeded are the catalogues written and signed; then the
// new signatures are renamed into place and flushed, and the catalogues last, each text before its
// signature. A failure anywhere leaves every published signature and catalogue as it was. A new
// signature takes the read permissions of its program, a new catalogue those of the folder's
// programs, whatever the umask; a replaced one keeps its mode and owner. A server folder reached
// through a symbolic link is published where the link leads. A new catalogue or signature is always
// later than the one it replaces: a clock that is not later is refused before anything changes, or
// with Force signs one second after the published one. When the secret key has a password it is
// asked once, on the terminal, and handed to every minisign run. A folder without programs gets no
// catalogue, and one left there is removed. Signatures are made by the minisign program (this code
// never reads the secret key, only the bytes that tell whether it has a password) and checked with
// the public key, the way the updater checks them. A folder with a key list (keys.txt) is signed
// only with a key that list names as a signing key: any other is refused before anything is signed.
#include <cstdint>
#include <ostream>
#include <string>

struct PublishOptions {
    std::string Mirror;                // holds ftp/ and ftp/64/
    std::string SecretKey;             // minisign's secret key file
    std::string PublicKey;             // its public key file
    int ExpiresDays = 30;              // how long a catalogue signature is valid
    std::int64_t Now = 0;              // this computer's clock, seconds since the epoch
    bool Force = false;                // sign after a published signature that is not earlier than Now
    std::string Minisign = "minisign"; // the signing program
};

// One line per file to out (signed / kept / skipped and why), each failure to err (one line per
// file, naming it), a summary last. Returns the exit status: 0 when every signature and catalogue
// is in place, 1 otherwise (another publish holds the mirror, a clock refused, a file failed), or
// the shell's status for the signal (130 for Ctrl-C, 143 for SIGTERM) when the run was asked to
// end while it planned or signed: the mirror is then as it was.
int Publish(const PublishOptions& options, std::ostream& out, std::ostream& err);
