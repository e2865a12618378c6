#pragma once

#include <QString>

// The texts that name things of one desktop (the Mac, its menu bar, the
// Finder), in the words of the desktop this build runs on. Every other text
// is the same everywhere and stays where it is used.
// Filled once when the services are built and only read from then on.
struct PlatformTexts {
    // The first-launch question.
    QString loginQuestion;
    QString loginQuestionInformative;
    // The panel window's notice while the server is stopped.
    QString panelStoppedDescription;
    // The log window's button that shows the log file.
    QString showLogFile;
    // The uninstall question's informative text: what goes, then the one
    // step left to the user.
    QString uninstallInformative;
    QString uninstallLastStep;
    // The step left when the system's package manager installed the
    // program: it, not the user, removes the files.
    QString uninstallLastStepPackaged;
};
