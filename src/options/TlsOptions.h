// SPDX-License-Identifier: Apache-2.0
// The command line's TLS options: --tls, --tls-cert, --tls-key and --tls-require-reuse.
#pragma once

#include "OptionComplaint.h"
#include "TlsMode.h"

#include <QCommandLineOption>
#include <QString>
#include <QStringList>
#include <variant>

class QCommandLineParser;

// What the operator chose; both files empty: the server's own certificate.
struct TlsChoice {
    TlsMode mode = TlsMode::On;
    QString certificate;
    QString key;
    bool requireReuse = true;
    bool operator==(const TlsChoice &) const = default;
};

struct TlsOptions {
    TlsOptions();

    // The choice the options give, or what is wrong with it. The files are only named here: they
    // are read when a server starts.
    std::variant<TlsChoice, OptionComplaint> read(const QCommandLineParser &parser) const;
    // What a TLS option is when not given, in words; empty for another name.
    static QString defaultText(const QString &name);
    // "off", "on" or "required", as --tls takes it.
    static QString modeName(TlsMode mode);
    // The three, in that order.
    static QStringList modeNames();

    QCommandLineOption mode;
    QCommandLineOption certificate;
    QCommandLineOption key;
    QCommandLineOption requireReuse;
};
