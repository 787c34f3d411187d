// SPDX-License-Identifier: Apache-2.0
// The command line's passive-mode options: --passive, --passive-address and --passive-ports.
#pragma once

#include "PassiveSettings.h"

#include <QCommandLineOption>
#include <optional>
#include <utility>
#include <variant>

class QCommandLineParser;

struct PassiveOptions {
    // What the options give: the settings, and a host name still to be looked up for the address
    // PASV names (empty when an address was given, or none).
    struct Read {
        PassiveSettings settings;
        QString hostName;
    };
    // What is wrong with a value: the option, a phrase naming what it wants, and the value given.
    struct Complaint {
        QString option;
        const char *wants;
        QString value;
    };

    PassiveOptions();

    // The settings the options give, or the first bad value.
    std::variant<Read, Complaint> read(const QCommandLineParser &parser) const;

    // What --passive-address or --passive-ports is when not given, in words; empty for another
    // name.
    static QString defaultText(const QString &name);
    // "MIN-MAX", two ports from 1 to 65535, MIN not above MAX.
    static std::optional<std::pair<quint16, quint16>> parsePorts(const QString &text);

    // Said of a --passive-address that is neither an IPv4 address nor a name that has one.
    static constexpr const char *AddressWanted = "an IPv4 address or a host name that has one";

    QCommandLineOption on;
    QCommandLineOption address;
    QCommandLineOption ports;
};
