#pragma once

#include <QString>

#include <functional>
#include <optional>

// Chooses between the server code the application ships and a newer copy
// that the server downloaded into the updates folder. A downloaded version
// gets three tries, counted in updates/".avvii-falliti" before each launch;
// after that the application's own code runs and the log says why.
class CodeSelection {
public:
    using Note = std::function<void(const QString&)>;

    CodeSelection(QString updates, QString appCode, Note note);

    // The folder to run. Never fails: every unreadable or missing file leads
    // to a defined choice.
    QString codeFolder() const;

    // A base-10 signed 64-bit integer, optional sign, digits only.
    static std::optional<qint64> parseCount(const QString& text);
    // Reads a whole file as UTF-8; nothing when missing or not valid UTF-8.
    static std::optional<QString> readText(const QString& path);
    // Text ordering by code point after canonical normalisation.
    static bool sortsBefore(const QString& a, const QString& b);

private:
    QString updates;
    QString appCode;
    Note note;
};
