#include "text/Utf8.h"

#include <cstring>

namespace {
// The length of the valid sequence that starts at i, or 0 when it is broken;
// broken sets how many bytes the broken piece spans (at least 1).
qsizetype validSequence(const uchar* p, qsizetype i, qsizetype size, qsizetype& broken)
{
    const uchar lead = p[i];
    qsizetype length = 0;
    uchar low = 0x80, high = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        broken = 1;
        return 0;
    }
    qsizetype taken = 1;
    for (; taken < length; ++taken) {
        if (i + taken >= size)
            break;
        const uchar next = p[i + taken];
        if (next < low || next > high)
            break;
        low = 0x80;
        high = 0xBF;
    }
    if (taken == length)
        return length;
    broken = taken;
    return 0;
}
} // namespace

QString Utf8::decode(QByteArrayView bytes)
{
    // Valid stretches go to QString::fromUtf8 in one piece (it is fast and
    // gives the same characters for valid input); only the broken pieces
    // are handled here. Runs of ASCII are skipped eight bytes at a time, as
    // a log is mostly ASCII.
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const qsizetype size = bytes.size();
    QString text;
    text.reserve(size);
    qsizetype runStart = 0;
    qsizetype i = 0;
    while (i < size) {
        if (i + 8 <= size) {
            quint64 word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        qsizetype broken = 0;
        const qsizetype length = validSequence(p, i, size, broken);
        if (length > 0) {
            i += length;
            continue;
        }
        text += QString::fromUtf8(reinterpret_cast<const char*>(p + runStart), i - runStart);
        text += QChar(QChar::ReplacementCharacter);
        i += broken;
        runStart = i;
    }
    if (runStart == 0)
        return QString::fromUtf8(bytes.data(), size);
    text += QString::fromUtf8(reinterpret_cast<const char*>(p + runStart), size - runStart);
    return text;
}
