#include "status/PanelError.h"

#include <QCoreApplication>

QString PanelError::errorDescription() const
{
    if (code == 0)
        return QCoreApplication::translate("PanelError", "Il server non risponde.");
    if (code == 401)
        return QCoreApplication::translate("PanelError",
                                           "Serve un accesso da amministratore (invito con la gestione del server).");
    if (!text.isEmpty())
        return text;
    return QCoreApplication::translate("PanelError", "Errore %1 dal server.").arg(code);
}

QString PanelError::textOf(const QByteArray& body)
{
    // Decoded here rather than by QString::fromUtf8, which replaces each
    // byte of a broken sequence: the usual rule is one U+FFFD for each
    // maximal piece of a sequence that could have been valid, so that a
    // character cut by the limit reads as one replacement character.
    const QByteArray bytes = body.left(textLimit);
    const auto at = [&](qsizetype i) { return uchar(bytes[i]); };
    QString text;
    text.reserve(bytes.size());
    qsizetype i = 0;
    while (i < bytes.size()) {
        const uchar lead = at(i);
        if (lead < 0x80) {
            text += QChar(lead);
            ++i;
            continue;
        }
        int length = 0;
        uchar low = 0x80, high = 0xBF; // range of the second byte
        char32_t point = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            point = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            point = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            point = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        } else {
            text += QChar(QChar::ReplacementCharacter);
            ++i;
            continue;
        }
        int taken = 1;
        for (; taken < length; ++taken) {
            if (i + taken >= bytes.size())
                break;
            const uchar next = at(i + taken);
            if (next < low || next > high)
                break;
            point = (point << 6) | (next & 0x3F);
            low = 0x80;
            high = 0xBF;
        }
        if (taken == length) {
            const char32_t one[] = {point};
            text += QString::fromUcs4(one, 1);
        } else {
            text += QChar(QChar::ReplacementCharacter);
        }
        i += taken;
    }
    return text;
}
