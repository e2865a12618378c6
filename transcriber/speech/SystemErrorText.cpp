/*
 * Translates an errno value into an Italian phrase followed by the system's own text in brackets.
 */
#include "speech/SystemErrorText.h"

#include <cerrno>
#include <cstring>

namespace SystemErrorText {

std::string of(int error)
{
    const char *meaning = nullptr;
    switch (error) {
    case ENOSPC:
        meaning = "il disco è pieno";
        break;
    case EDQUOT:
        meaning = "lo spazio su disco concesso all'utente è esaurito";
        break;
    case EFBIG:
        meaning = "il file supera la dimensione massima che il disco ammette";
        break;
    case EROFS:
        meaning = "il disco è in sola lettura";
        break;
    // Both codes share one phrase; the strerror text in brackets still tells them apart.
    case EACCES:
    case EPERM:
        meaning = "permesso negato";
        break;
    case ENOENT:
        meaning = "non esiste";
        break;
    case EIO:
        meaning = "errore di lettura o scrittura sul dispositivo";
        break;
    case EPIPE:
        meaning = "chi leggeva non legge più";
        break;
    case ENOMEM:
        meaning = "memoria esaurita";
        break;
    // Returns at once with the number in the text, so meaning is set whenever the last line is
    // reached.
    default:
        return "errore di sistema " + std::to_string(error) + " (" + std::strerror(error) + ")";
    }
    return std::string(meaning) + " (" + std::strerror(error) + ")";
}

} // namespace SystemErrorText
