#include "audio/MpegInfoTag.h"

#include <cstdint>
#include <cstring>

namespace {

bool tagAt(std::span<const unsigned char> bytes, std::size_t offset, const char *tag)
{
    return offset + 4 <= bytes.size() && std::memcmp(bytes.data() + offset, tag, 4) == 0;
}

std::uint32_t bigEndian(std::span<const unsigned char> bytes, std::size_t offset)
{
    return std::uint32_t(bytes[offset]) << 24 | std::uint32_t(bytes[offset + 1]) << 16
           | std::uint32_t(bytes[offset + 2]) << 8 | std::uint32_t(bytes[offset + 3]);
}

// Where the first frame starts: past an ID3v2 tag, at the first frame sync
// (11 bits set) whose header names a valid version and layer.
std::size_t firstFrame(std::span<const unsigned char> bytes)
{
    std::size_t position = 0;
    if (bytes.size() >= 10 && std::memcmp(bytes.data(), "ID3", 3) == 0) {
        // The tag's size is stored in 7 bits per byte, without its header
        // and without its footer (flag 0x10).
        const std::size_t size = std::size_t(bytes[6] & 0x7f) << 21 | std::size_t(bytes[7] & 0x7f) << 14
                                 | std::size_t(bytes[8] & 0x7f) << 7 | std::size_t(bytes[9] & 0x7f);
        position = 10 + size + ((bytes[5] & 0x10) ? 10 : 0);
    }
    for (; position + 4 <= bytes.size(); ++position) {
        const unsigned char second = bytes[position + 1];
        const bool sync = bytes[position] == 0xff && (second & 0xe0) == 0xe0;
        const bool validVersion = ((second >> 3) & 3) != 1;
        const bool validLayer = ((second >> 1) & 3) != 0;
        if (sync && validVersion && validLayer)
            return position;
    }
    return bytes.size();
}

} // namespace

bool MpegInfoTag::announcesLength(std::span<const unsigned char> start)
{
    const std::size_t frame = firstFrame(start);
    if (frame + 4 > start.size())
        return false;
    const bool mpeg1 = ((start[frame + 1] >> 3) & 3) == 3;
    const bool mono = ((start[frame + 3] >> 6) & 3) == 3;
    // The Xing or Info tag follows the frame's side information, whose size
    // depends on the version and the channel mode.
    const std::size_t sideInformation = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const std::size_t xing = frame + 4 + sideInformation;
    if ((tagAt(start, xing, "Xing") || tagAt(start, xing, "Info")) && xing + 8 <= start.size())
        return (bigEndian(start, xing + 4) & 1) != 0; // the frame count is present
    // A VBRI tag always holds the frame count.
    return tagAt(start, frame + 4 + 32, "VBRI");
}
