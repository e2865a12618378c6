#pragma once

// Keeps the libraries' own messages off standard error. The decoders the
// audio library uses (mpg123 among them) print notes and errors about the
// file straight to descriptor 2, and nothing turns them off from outside;
// standard error is the program's own, for its usage text or its one
// "errore: " line. While an instance lives, descriptor 2 goes to /dev/null
// and the real standard error is kept under another descriptor for the
// program's own writes.
class SilencedStandardError
{
public:
    SilencedStandardError();
    ~SilencedStandardError();

    SilencedStandardError(const SilencedStandardError &) = delete;
    SilencedStandardError &operator=(const SilencedStandardError &) = delete;

    // Where the program's own standard error goes: the kept descriptor
    // while an instance lives, 2 otherwise (also when it could not be kept).
    static int programDescriptor();
};
