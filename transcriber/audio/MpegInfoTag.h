#pragma once

#include <cstddef>
#include <span>

// Whether an MPEG audio file (MP3) states its own length. An encoder that
// writes a Xing, Info or VBRI tag into the first frame gives the exact
// number of frames there; without one, the decoder only estimates the
// length from the file's size and the first frame's bit rate, and a stream
// that ends short of the estimate cannot be told from an intact one.
class MpegInfoTag
{
public:
    // `start` is the beginning of the file (an ID3v2 tag, if any, then the
    // first frame); a few kilobytes past the ID3v2 tag are enough.
    static bool announcesLength(std::span<const unsigned char> start);
};
