#pragma once

#include <QString>
#include <QStringList>

// What TivoroAdmin's command line asks for, read before anything starts:
// a question about the program (--help, --version) or a mistyped option
// must never start, stop or take over a server.
namespace CommandLine {
enum class Request { tray, headless, printLog, help, version, unknownOption };

struct Reading {
    Request request = Request::tray;
    // The first argument that is neither ours nor Qt's, for the error line.
    QString unknown;
};

// arguments: the whole command line, the program's name first. Qt's own
// options (-platform, -display, -session...) are let through with their
// values: the toolkit reads them, and a desktop's session manager adds
// -session when it starts the program again.
Reading read(const QStringList& arguments);

// The text for --help, naming every option; ends with a line feed.
QString usage();
// "TivoroAdmin <version>" and a line feed.
QString version();
} // namespace CommandLine
