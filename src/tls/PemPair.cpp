// SPDX-License-Identifier: Apache-2.0
// A DER reader of just what a certificate's and a key's public halves need.
#include "PemPair.h"

#include <QByteArrayView>
#include <initializer_list>
#include <optional>

namespace {

constexpr char Sequence = 0x30, Integer = 0x02, BitString = 0x03, OctetString = 0x04, Oid = 0x06,
               UtcTime = 0x17, GeneralizedTime = 0x18;
constexpr char ExplicitZero = char(0xa0), ExplicitOne = char(0xa1);
const QByteArrayView RsaOid("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 9);  // 1.2.840.113549.1.1.1
const QByteArrayView EcOid("\x2a\x86\x48\xce\x3d\x02\x01", 7);           // 1.2.840.10045.2.1

struct Element {
    char tag = 0;
    QByteArrayView content;
};

// One element off the front of in; nothing for what DER does not allow (indefinite or overlong
// lengths, a length past the end).
std::optional<Element> take(QByteArrayView &in)
{
    if (in.size() < 2)
        return std::nullopt;
    const char tag = in[0];
    qsizetype length = uchar(in[1]);
    qsizetype header = 2;
    if (length & 0x80) {
        const int bytes = length & 0x7f;
        if (bytes < 1 || bytes > 3 || in.size() < 2 + bytes)
            return std::nullopt;
        length = 0;
        for (int i = 0; i < bytes; ++i)
            length = length << 8 | uchar(in[2 + i]);
        header += bytes;
    }
    if (length > in.size() - header)
        return std::nullopt;
    const Element element{tag, in.sliced(header, length)};
    in = in.sliced(header + length);
    return element;
}

std::optional<Element> take(QByteArrayView &in, char tag)
{
    auto element = take(in);
    return element && element->tag == tag ? element : std::nullopt;
}

// The base64 body of the first block labelled one of labels; empty when there is none, or when
// it has headers (an old-style encrypted key has them).
QByteArray block(const QByteArray &pem, std::initializer_list<const char *> labels)
{
    qsizetype from = 0;
    while ((from = pem.indexOf("-----BEGIN ", from)) >= 0) {
        const qsizetype labelStart = from + 11;
        const qsizetype labelEnd = pem.indexOf("-----", labelStart);
        if (labelEnd < 0)
            return {};
        const QByteArray label = pem.sliced(labelStart, labelEnd - labelStart);
        const QByteArray end = "-----END " + label + "-----";
        const qsizetype bodyEnd = pem.indexOf(end, labelEnd);
        if (bodyEnd < 0)
            return {};
        for (const char *wanted : labels) {
            if (label != wanted)
                continue;
            const QByteArray body = pem.sliced(labelEnd + 5, bodyEnd - labelEnd - 5);
            if (body.contains(':'))
                return {};
            const auto decoded =
                QByteArray::fromBase64Encoding(body.simplified().replace(' ', QByteArray()),
                                               QByteArray::AbortOnBase64DecodingErrors);
            return decoded ? *decoded : QByteArray();
        }
        from = bodyEnd + end.size();
    }
    return {};
}

QDateTime time(const Element &element)
{
    const QString text = QString::fromLatin1(element.content);
    if (!text.endsWith(u'Z'))
        return {};
    const qsizetype yearDigits = element.tag == UtcTime ? 2 : 4;
    if ((element.tag != UtcTime && element.tag != GeneralizedTime) ||
        text.size() != yearDigits + 11)
        return {};
    QDate date =
        QDate::fromString(text.first(yearDigits + 4),
                          yearDigits == 2 ? QStringLiteral("yyMMdd") : QStringLiteral("yyyyMMdd"));
    // Two-digit years run from 1950 to 2049, as X.509 reads them.
    if (yearDigits == 2 && date.isValid() && date.year() < 1950)
        date = date.addYears(100);
    const QTime clock = QTime::fromString(text.sliced(yearDigits + 4, 6), QStringLiteral("HHmmss"));
    return date.isValid() && clock.isValid() ? QDateTime(date, clock, Qt::UTC) : QDateTime();
}

struct Certificate {
    QDateTime expiry;
    QByteArrayView keyAlgorithm;  // the OID's bytes
    QByteArrayView publicKey;     // the BIT STRING's content
};

std::optional<Certificate> certificate(QByteArrayView der)
{
    auto whole = take(der, Sequence);
    if (!whole || !der.isEmpty())
        return std::nullopt;
    auto tbs = take(whole->content, Sequence);
    if (!tbs)
        return std::nullopt;
    QByteArrayView in = tbs->content;
    if (!in.isEmpty() && in[0] == ExplicitZero && !take(in))  // the version
        return std::nullopt;
    auto serial = take(in, Integer);
    auto signature = serial ? take(in, Sequence) : std::nullopt;
    auto issuer = signature ? take(in, Sequence) : std::nullopt;
    auto validity = issuer ? take(in, Sequence) : std::nullopt;
    auto subject = validity ? take(in, Sequence) : std::nullopt;
    auto keyInfo = subject ? take(in, Sequence) : std::nullopt;
    if (!keyInfo)
        return std::nullopt;
    QByteArrayView times = validity->content;
    const auto notBefore = take(times);
    const auto notAfter = notBefore ? take(times) : std::nullopt;
    auto algorithm = take(keyInfo->content, Sequence);
    const auto oid = algorithm ? take(algorithm->content, Oid) : std::nullopt;
    const auto key = oid ? take(keyInfo->content, BitString) : std::nullopt;
    if (!notAfter || !key)
        return std::nullopt;
    return Certificate{time(*notAfter), oid->content, key->content};
}

// The RSA public key, as a certificate's BIT STRING holds it: no unused bits, then the modulus
// and the exponent.
bool rsaMatches(QByteArrayView privateKey, QByteArrayView certificateKey)
{
    auto key = take(privateKey, Sequence);
    auto version = key ? take(key->content, Integer) : std::nullopt;
    const auto modulus = version ? take(key->content, Integer) : std::nullopt;
    const auto exponent = modulus ? take(key->content, Integer) : std::nullopt;
    if (!exponent || certificateKey.isEmpty() || certificateKey[0] != 0)
        return false;
    QByteArrayView in = certificateKey.sliced(1);
    auto publicKey = take(in, Sequence);
    const auto publicModulus = publicKey ? take(publicKey->content, Integer) : std::nullopt;
    const auto publicExponent = publicModulus ? take(publicKey->content, Integer) : std::nullopt;
    return publicExponent && publicModulus->content == modulus->content &&
           publicExponent->content == exponent->content;
}

// An ECPrivateKey's public point, whose BIT STRING is the certificate's byte for byte.
PemPair::KeyMatch ecMatches(QByteArrayView privateKey, QByteArrayView certificateKey)
{
    auto key = take(privateKey, Sequence);
    auto version = key ? take(key->content, Integer) : std::nullopt;
    if (!version || !take(key->content, OctetString))
        return PemPair::KeyMatch::Refused;
    while (!key->content.isEmpty()) {
        auto field = take(key->content);
        if (!field)
            return PemPair::KeyMatch::Refused;
        if (field->tag != ExplicitOne)
            continue;
        auto point = take(field->content, BitString);
        if (!point)
            return PemPair::KeyMatch::Refused;
        return point->content == certificateKey ? PemPair::KeyMatch::Matches
                                                : PemPair::KeyMatch::Refused;
    }
    return PemPair::KeyMatch::Unknown;
}

PemPair::KeyMatch keyMatch(const QByteArray &keyPem, const Certificate &certificate)
{
    using PemPair::KeyMatch;
    const auto verdict = [](bool matches) {
        return matches ? KeyMatch::Matches : KeyMatch::Refused;
    };
    const QByteArray rsa = block(keyPem, {"RSA PRIVATE KEY"});
    if (!rsa.isEmpty())
        return verdict(certificate.keyAlgorithm == RsaOid &&
                       rsaMatches(rsa, certificate.publicKey));
    const QByteArray ec = block(keyPem, {"EC PRIVATE KEY"});
    if (!ec.isEmpty())
        return certificate.keyAlgorithm == EcOid ? ecMatches(ec, certificate.publicKey)
                                                 : KeyMatch::Refused;
    const QByteArray pkcs8 = block(keyPem, {"PRIVATE KEY"});
    if (pkcs8.isEmpty())
        return block(keyPem, {"DSA PRIVATE KEY"}).isEmpty() ? KeyMatch::Refused : KeyMatch::Unknown;
    QByteArrayView in = pkcs8;
    auto info = take(in, Sequence);
    auto version = info ? take(info->content, Integer) : std::nullopt;
    auto algorithm = version ? take(info->content, Sequence) : std::nullopt;
    const auto oid = algorithm ? take(algorithm->content, Oid) : std::nullopt;
    const auto inner = oid ? take(info->content, OctetString) : std::nullopt;
    if (!inner)
        return KeyMatch::Refused;
    if (oid->content == RsaOid)
        return verdict(certificate.keyAlgorithm == RsaOid &&
                       rsaMatches(inner->content, certificate.publicKey));
    if (oid->content == EcOid)
        return certificate.keyAlgorithm == EcOid ? ecMatches(inner->content, certificate.publicKey)
                                                 : KeyMatch::Refused;
    return KeyMatch::Unknown;  // Ed25519 and the like: their public half is not in the file
}

}  // namespace

PemPair::Facts PemPair::read(const QByteArray &certificatePem, const QByteArray &keyPem)
{
    Facts facts;
    const QByteArray der = block(certificatePem, {"CERTIFICATE", "X509 CERTIFICATE"});
    const auto parsed = certificate(der);
    if (!parsed)
        return facts;
    facts.certificateDer = der;
    facts.expiry = parsed->expiry;
    facts.key = keyMatch(keyPem, *parsed);
    return facts;
}
