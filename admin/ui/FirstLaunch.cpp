#include "ui/FirstLaunch.h"

#include "platform/Alerts.h"
#include "platform/DockPlatform.h"
#include "platform/PlatformTexts.h"
#include "platform/UserDefaults.h"
#include "status/MacServer.h"
#include "ui/WindowOpener.h"

#include <QCoreApplication>

void FirstLaunch::run(UserDefaults& defaults, Alerts& alerts, DockPlatform& dock, const PlatformTexts& texts,
                      MacServer& model)
{
    const QString key = QString::fromLatin1(doneKey);
    if (defaults.boolean(key))
        return;
    defaults.setBoolean(key, true);

    // Desktop notifications need no permission on this platform; where they
    // do, the platform's notification service asks at its first use.
    dock.activate();
    const int chosen = alerts.ask(texts.loginQuestion, texts.loginQuestionInformative,
                                  {QCoreApplication::translate("FirstLaunch", "Sì, avvialo all'accesso"),
                                   QCoreApplication::translate("FirstLaunch", "No")});
    if (chosen == 0)
        model.setOpenAtLogin(true);
    WindowOpener::open(WindowOpener::panel);
}
