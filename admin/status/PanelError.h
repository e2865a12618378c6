#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The failure of one request to the server's panel API. Thrown by
// PanelClient::get(); the status model catches every one of them.
struct PanelError : std::exception {
    // The HTTP status of the answer; 0 when no HTTP answer arrived
    // (connection refused, timeout, any transport failure).
    qint64 code = 0;
    // The start of the answer's body for a status other than 200; empty when
    // no answer arrived.
    QString text;

    PanelError(qint64 code, QString text) : code(code), text(std::move(text)) {}

    // The sentence for a person that explains the failure.
    QString errorDescription() const;

    const char* what() const noexcept override { return "PanelError"; }

    // How much of an error body is kept: enough for the server's own short
    // sentence, never a whole page.
    static constexpr qsizetype textLimit = 300;
    // The first textLimit bytes of body as UTF-8, with every invalid
    // sequence (also a character cut by the limit) replaced by U+FFFD.
    static QString textOf(const QByteArray& body);
};
