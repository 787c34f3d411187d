// The command line's passive-mode options: --passive, --passive-address and --passive-ports.
#pragma once

#include "PassiveSettings.h"

#include <QCommandLineOption>
#include <optional>
#include <utility>
#include <variant>

class QCommandLineParser;

struct PassiveOptions {
    // What is wrong with a value: a phrase naming what the option wants, and the value given.
    struct Complaint {
        const char *wants;
        QString value;
    };

    PassiveOptions();

    // The settings the options give, or the first bad value.
    std::variant<PassiveSettings, Complaint> read(const QCommandLineParser &parser) const;

    // "MIN-MAX", two ports from 1 to 65535, MIN not above MAX.
    static std::optional<std::pair<quint16, quint16>> parsePorts(const QString &text);
    // An IPv4 address, or a host name resolved now to its first IPv4 address; null when none.
    static QHostAddress resolveIpv4(const QString &text);

    QCommandLineOption on;
    QCommandLineOption address;
    QCommandLineOption ports;
};
