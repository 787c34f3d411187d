// Reads the TLS options and loads, or makes, the certificate they lead to.
#include "TlsOptions.h"

#include "TlsCredentials.h"

#include <QCommandLineParser>
#include <QDir>
#include <algorithm>
#include <cstdio>

namespace {
// A problem with TLS names the way out: serving without it.
QString complaint(const QString &problem)
{
    return problem + QStringLiteral(" (--tls off serves without TLS)");
}
}  // namespace

TlsOptions::TlsOptions()
    : mode(QStringLiteral("tls"),
           QStringLiteral("TLS for clients that ask with AUTH TLS: off, on (default) or required "
                          "(no login and no data connection without it)."),
           QStringLiteral("mode"), QStringLiteral("on")),
      certificate(QStringLiteral("tls-cert"),
                  QStringLiteral("PEM certificate for TLS (default: one of its own, made on "
                                 "first start)."),
                  QStringLiteral("file")),
      key(QStringLiteral("tls-key"),
          QStringLiteral("PEM private key of --tls-cert; only its owner may read it."),
          QStringLiteral("file"))
{
}

std::variant<TlsChoice, QString> TlsOptions::read(const QCommandLineParser &parser) const
{
    TlsChoice choice;
    const QString value = parser.value(mode);
    const std::pair<const char *, TlsMode> modes[] = {
        {"off", TlsMode::Off}, {"on", TlsMode::On}, {"required", TlsMode::Required}};
    const auto named = std::find_if(std::begin(modes), std::end(modes),
                                    [&](const auto &entry) { return value == entry.first; });
    if (named == std::end(modes))
        return QStringLiteral("--tls wants off, on or required, not \"%1\"").arg(value);
    choice.mode = named->second;
    choice.certificate = parser.value(certificate);
    choice.key = parser.value(key);
    if (choice.certificate.isEmpty() != choice.key.isEmpty())
        return QStringLiteral("--tls-cert and --tls-key go together");
    if (!choice.certificate.isEmpty() && choice.mode != TlsMode::Off) {
        const TlsCredentials given = TlsCredentials::fromFiles(choice.certificate, choice.key);
        if (!given.ok())
            return complaint(given.error);
    }
    return choice;
}

std::variant<TlsSetup, QString> TlsOptions::setup(const TlsChoice &choice)
{
    if (choice.mode == TlsMode::Off)
        return TlsSetup{};
    if (!TlsSetup::available())
        return complaint(QStringLiteral("TLS cannot be offered: Qt's OpenSSL backend is missing"));
    const TlsCredentials credentials =
        choice.certificate.isEmpty() ? TlsCredentials::own(TlsCredentials::ownFolder())
                                     : TlsCredentials::fromFiles(choice.certificate, choice.key);
    if (!credentials.ok())
        return complaint(credentials.error);
    if (credentials.made)
        std::fprintf(stderr, "kestruneftp: made a TLS certificate of its own in %s\n",
                     qPrintable(QDir::toNativeSeparators(TlsCredentials::ownFolder())));
    return TlsSetup::with(choice.mode, credentials);
}
