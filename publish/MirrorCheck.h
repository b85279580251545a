#pragma once
// The check of a published mirror, made the way the updater would judge it: a folder's key list,
// when it has one, follows its chain from the public key given as its root to keys.txt (see
// KeyChainCheck.h); every program's NAME.minisig verifies with the public key given (in a folder
// with a key list: with one of its newest version's signing keys), names the file with its folder
// and is not signed more than a day ahead; each folder with programs has a catalogue whose
// signature verifies with the same keys, names it, has not expired and is not from the future;
// the catalogue lists every program file and no other, each with its size, time, BLAKE2b-512 and
// the time of its own signature. It changes nothing, and waits for no publish: one that holds the
// mirror makes the check fail.
#include "publish/Publisher.h"

#include <ostream>

// One line per problem to out ("ftp/64/dunka.exe: does not match its signature"), then a summary;
// returns 0 when there is none, 1 otherwise. Uses Mirror, PublicKey and Now of options.
int CheckMirror(const PublishOptions& options, std::ostream& out, std::ostream& err);
