#include "app/CommandLine.h"

#include <QCoreApplication>

namespace {
const QString headless = QStringLiteral("--headless");
const QString printLog = QStringLiteral("--registro");
// The older-installation answer keeps the single dash it has always had.
const QString replace = QStringLiteral("-sostituisci");

// Qt's options, as QGuiApplication, QApplication and the xcb and wayland
// platforms read them; Qt takes them with one dash or two.
const QStringList qtOptionsWithValue{
    QStringLiteral("platform"),  QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
    QStringLiteral("plugin"),    QStringLiteral("qwindowgeometry"),    QStringLiteral("qwindowicon"),
    QStringLiteral("qwindowtitle"), QStringLiteral("session"),         QStringLiteral("display"),
    QStringLiteral("geometry"),  QStringLiteral("name"),               QStringLiteral("title"),
    QStringLiteral("visual"),    QStringLiteral("style"),              QStringLiteral("stylesheet"),
};
const QStringList qtOptionsAlone{
    QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
    QStringLiteral("dograb"),  QStringLiteral("sync"),
};

// The option's name without its dashes and without an "=value"; empty for
// an argument that is not an option.
QString qtName(const QString& argument, bool* inlineValue)
{
    if (!argument.startsWith(u'-') || argument.size() < 2)
        return {};
    QString name = argument.mid(argument.startsWith(QStringLiteral("--")) ? 2 : 1);
    const qsizetype equals = name.indexOf(u'=');
    *inlineValue = equals >= 0;
    return equals >= 0 ? name.left(equals) : name;
}
} // namespace

namespace CommandLine {
Reading read(const QStringList& arguments)
{
    bool wantsHelp = false, wantsVersion = false, wantsLog = false, wantsHeadless = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QStringLiteral("--help") || a == QStringLiteral("-h"))
            wantsHelp = true;
        else if (a == QStringLiteral("--version"))
            wantsVersion = true;
        else if (a == printLog)
            wantsLog = true;
        else if (a == headless)
            wantsHeadless = true;
        else if (a == replace)
            continue;
        else {
            bool inlineValue = false;
            const QString name = qtName(a, &inlineValue);
            if (qtOptionsAlone.contains(name) && !inlineValue)
                continue;
            if (qtOptionsWithValue.contains(name)) {
                if (!inlineValue) {
                    if (i + 1 >= arguments.size())
                        return {Request::unknownOption, a};
                    ++i;
                }
                continue;
            }
            return {Request::unknownOption, a};
        }
    }
    if (wantsHelp)
        return {Request::help, {}};
    if (wantsVersion)
        return {Request::version, {}};
    if (wantsLog)
        return {Request::printLog, {}};
    return {wantsHeadless ? Request::headless : Request::tray, {}};
}

QString usage()
{
    return QCoreApplication::translate(
        "CommandLine",
        "Uso: TivoroAdmin [--headless] [--registro] [-sostituisci]\n"
        "     TivoroAdmin --help | --version\n"
        "\n"
        "Tiene in esecuzione il server Tivoro su questo computer e ne mostra lo stato\n"
        "con un'icona nell'area di notifica.\n"
        "\n"
        "  --headless     senza finestre né icona: tiene il server in esecuzione e scrive\n"
        "                 una riga per ogni evento; Ctrl-C ferma il server ed esce\n"
        "  --registro     scrive il registro del server, con le chiavi di accesso\n"
        "                 mascherate, ed esce\n"
        "  -sostituisci   sostituisce senza chiedere il server installato con lo script\n"
        "  --help         mostra questo aiuto ed esce\n"
        "  --version      mostra la versione ed esce\n"
        "\n"
        "Accetta anche le opzioni di Qt, come -platform e -display.\n");
}

QString version()
{
    return QStringLiteral("TivoroAdmin " TIVORO_VERSION "\n");
}
} // namespace CommandLine
