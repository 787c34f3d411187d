// SPDX-License-Identifier: Apache-2.0
// Reads the TLS options.
#include "TlsOptions.h"

#include <QCommandLineParser>
#include <algorithm>
#include <iterator>
#include <utility>

namespace {
const std::pair<const char *, TlsMode> Modes[] = {
    {"off", TlsMode::Off}, {"on", TlsMode::On}, {"required", TlsMode::Required}};
}  // namespace

TlsOptions::TlsOptions()
    : mode(QStringLiteral("tls"),
           QStringLiteral("TLS for clients that ask with AUTH TLS: off, on or required "
                          "(no login and no data connection without it) (default: %1).")
               .arg(defaultText(QStringLiteral("tls"))),
           QStringLiteral("mode")),
      certificate(QStringLiteral("tls-cert"),
                  QStringLiteral("PEM certificate for TLS (default: %1).")
                      .arg(defaultText(QStringLiteral("tls-cert"))),
                  QStringLiteral("file")),
      key(QStringLiteral("tls-key"),
          QStringLiteral("PEM private key of --tls-cert; only its owner may read it."),
          QStringLiteral("file")),
      requireReuse(QStringLiteral("tls-require-reuse"),
                   QStringLiteral("Refuse a TLS data connection that does not resume its control "
                                  "connection's TLS session, as a stranger's cannot: on or off "
                                  "(off for clients that cannot resume) (default: %1).")
                       .arg(defaultText(QStringLiteral("tls-require-reuse"))),
                   QStringLiteral("on|off"))
{
}

QString TlsOptions::defaultText(const QString &name)
{
    if (name == QLatin1String("tls"))
        return modeName(TlsChoice().mode) + QStringLiteral(": offered to clients that ask");
    if (name == QLatin1String("tls-cert"))
        return QStringLiteral("one of its own, made on first start");
    if (name == QLatin1String("tls-key"))
        return QStringLiteral("one of its own");
    if (name == QLatin1String("tls-require-reuse"))
        return QStringLiteral("on");
    return {};
}

QString TlsOptions::modeName(TlsMode mode)
{
    const auto named = std::find_if(std::begin(Modes), std::end(Modes),
                                    [&](const auto &entry) { return entry.second == mode; });
    return QString::fromLatin1(named->first);
}

QStringList TlsOptions::modeNames()
{
    QStringList names;
    for (const auto &entry : Modes)
        names.append(QString::fromLatin1(entry.first));
    return names;
}

std::variant<TlsChoice, OptionComplaint> TlsOptions::read(const QCommandLineParser &parser) const
{
    TlsChoice choice;
    if (parser.isSet(mode)) {
        const QString value = parser.value(mode);
        const auto named = std::find_if(std::begin(Modes), std::end(Modes),
                                        [&](const auto &entry) { return value == entry.first; });
        if (named == std::end(Modes))
            return OptionComplaint::refusal(QStringLiteral("tls"),
                                            QStringLiteral("off, on or required"), value);
        choice.mode = named->second;
    }
    if (parser.isSet(requireReuse)) {
        const QString value = parser.value(requireReuse);
        if (value != QLatin1String("on") && value != QLatin1String("off"))
            return OptionComplaint::refusal(QStringLiteral("tls-require-reuse"),
                                            QStringLiteral("on or off"), value);
        choice.requireReuse = value == QLatin1String("on");
    }
    choice.certificate = parser.value(certificate);
    choice.key = parser.value(key);
    // Said of the one left out.
    if (choice.certificate.isEmpty() != choice.key.isEmpty())
        return choice.key.isEmpty()
                   ? OptionComplaint::problem(QStringLiteral("tls-key"),
                                              QStringLiteral("--tls-cert and --tls-key go together"),
                                              QStringLiteral("a key file goes with the certificate"))
                   : OptionComplaint::problem(QStringLiteral("tls-cert"),
                                              QStringLiteral("--tls-cert and --tls-key go together"),
                                              QStringLiteral("a certificate goes with the key"));
    return choice;
}
