#pragma once

#include <QString>

// The texts that name things of one desktop (the Mac, its menu bar, the
// Finder), in the words of the desktop this build runs on. Every other text
// is the same everywhere and stays where it is used.
struct PlatformTexts {
    // The first-launch question.
    QString loginQuestion;
    QString loginQuestionInformative;
    // The panel window's notice while the server is stopped.
    QString panelStoppedDescription;
    // The log window's button that shows the log file.
    QString showLogFile;
    // The alert when no file manager could show a folder: the message, and
    // the informative text with the folder (%1) and the desktop's words (%2).
    QString noFileManager;
    QString noFileManagerInformative;
    // The uninstall question's step left to the user after the list of
    // what goes: the program's folder (%1) to the bin.
    QString uninstallLastStep;
    // The step left when the system's package manager installed the
    // program: it, not the user, removes the files.
    QString uninstallLastStepPackaged;
};
