#pragma once

#include "platform/ProcessSearch.h"

// "/usr/bin/pgrep -U UID -f -x PATTERN" (procps): the full argument list of
// every process of this user (by real user id), matched exactly against the
// pattern; "/usr/bin/pgrep -U UID -g GROUP -r STATES" for the members of a
// process group that have not ended.
class PgrepProcessSearch final : public ProcessSearch {
public:
    explicit PgrepProcessSearch(QString tool = QStringLiteral("/usr/bin/pgrep"));

    std::optional<QByteArray> matchingCommandLines(const QString& pattern) override;
    bool groupRunning(qint64 group) override;

private:
    std::optional<QByteArray> run(const QStringList& arguments);

    QString tool;
};
