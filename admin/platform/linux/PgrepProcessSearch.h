#pragma once

#include "platform/ProcessSearch.h"

// "/usr/bin/pgrep -f -x PATTERN" (procps): the full argument list of every
// process, matched exactly against the pattern.
class PgrepProcessSearch final : public ProcessSearch {
public:
    explicit PgrepProcessSearch(QString tool = QStringLiteral("/usr/bin/pgrep"));

    std::optional<QByteArray> matchingCommandLines(const QString& pattern) override;

private:
    QString tool;
};
