// The command line's TLS options: --tls, --tls-cert and --tls-key.
#pragma once

#include "TlsMode.h"
#include "TlsSetup.h"

#include <QCommandLineOption>
#include <QString>
#include <variant>

class QCommandLineParser;

// What the operator chose; both files empty: the server's own certificate.
struct TlsChoice {
    TlsMode mode = TlsMode::On;
    QString certificate;
    QString key;
    bool operator==(const TlsChoice &) const = default;
};

struct TlsOptions {
    TlsOptions();

    // The choice the options give, or a one-line complaint. The operator's files are read and
    // checked here, so that a bad one stops the program before anything starts.
    std::variant<TlsChoice, QString> read(const QCommandLineParser &parser) const;
    // What the server offers: nothing with TLS off, else the operator's pair or the server's own
    // (made on first start); or a one-line complaint.
    static std::variant<TlsSetup, QString> setup(const TlsChoice &choice);

    QCommandLineOption mode;
    QCommandLineOption certificate;
    QCommandLineOption key;
};
