#pragma once

#include <QString>

// The texts that name things of one desktop (the Mac, its menu bar, the
// Finder), in the words of the desktop this build runs on. Every other text
// is the same everywhere and stays where it is used.
// Filled once when the services are built and only read from then on.
struct PlatformTexts {
    // The program's own name where the desktop shows it: its menu entry,
    // its windows and dialogs, its start at login, its notifications. The
    // server is "il server" (the supervisor's log lines keep the product's
    // name, AdminEdition::name()).
    QString programName;
    // The first-launch question.
    QString loginQuestion;
    QString loginQuestionInformative;
    // The panel window's notice while the server is stopped.
    QString panelStoppedDescription;
    // Where the server's code is missing: the panel's notice, its button
    // and the menu's line that show the installer (or, where there is none,
    // the program's folder).
    QString panelNotInstalledDescription;
    QString showInstallerButton;
    QString showInstallerItem;
    // The older script installation's question, with the program's name.
    QString legacyQuestionInformative;
    // Where the system asks the user to approve a login item: the menu's
    // line and the alert's text (%1: the program's name).
    QString loginApprovalItem;
    QString loginApprovalInformative;
    QString loginApprovalButton;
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
