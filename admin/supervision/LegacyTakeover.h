#pragma once

#include <QString>
#include <QStringList>

class EmbeddedServer;

// The first step of every launch: what to do about an installation made by
// the old installer script.
namespace LegacyTakeover {
// The argument that answers the replacement question with "Sostituisci".
inline const QString replaceArgument = QStringLiteral("-sostituisci");

enum class Outcome {
    // No older installation: its data, if any, were taken over.
    migrated,
    // The older installation was replaced without asking.
    replaced,
    // There is one and nobody answered yet: ask, then replace() or quit.
    askFirst,
};

// Replaces an older installation when the arguments hold "-sostituisci",
// takes over the script folder's data when there is none, and otherwise
// leaves the question to the caller.
Outcome settle(EmbeddedServer& server, const QStringList& arguments);

// The replacement question; its informative text names this desktop's
// things (PlatformTexts::legacyQuestionInformative).
QString questionMessage();
// In order: "Sostituisci" (the default, replaces) and "Esci".
QStringList questionButtons();
} // namespace LegacyTakeover
