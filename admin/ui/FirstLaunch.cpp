#include "ui/FirstLaunch.h"

#include "platform/Alerts.h"
#include "platform/PlatformTexts.h"
#include "platform/UserDefaults.h"
#include "platform/WindowPresence.h"
#include "status/ServerStatus.h"
#include "ui/WindowOpener.h"

#include <QCoreApplication>

void FirstLaunch::run(UserDefaults& defaults, Alerts& alerts, WindowPresence& presence, const PlatformTexts& texts,
                      ServerStatus& model)
{
    const QString key = QString::fromLatin1(doneKey);
    if (defaults.boolean(key))
        return;
    defaults.setBoolean(key, true);

    // Desktop notifications need no permission on this platform; where they
    // do, the platform's notification service asks at its first use.
    presence.bringToFront();
    const int chosen = alerts.ask(texts.loginQuestion, texts.loginQuestionInformative,
                                  {QCoreApplication::translate("FirstLaunch", "Sì, avvialo all'accesso"),
                                   QCoreApplication::translate("FirstLaunch", "No")});
    if (chosen == 0)
        model.setOpenAtLogin(true);
    WindowOpener::open(WindowOpener::panel);
}
