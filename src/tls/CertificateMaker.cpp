// SPDX-License-Identifier: Apache-2.0
// The certificate made through OpenSSL's own API: no TLS code of ours, only its objects.
#include "CertificateMaker.h"

#include "OpenSsl.h"

#include <QRegularExpression>
#include <memory>

namespace {

const OpenSsl::Crypto &libcrypto()
{
    return OpenSsl::crypto();
}

template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T *p) const
    {
        (libcrypto().*Free)(p);
    }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<&OpenSsl::Crypto::EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<&OpenSsl::Crypto::X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<&OpenSsl::Crypto::BIO_free>>;
using Number = std::unique_ptr<BIGNUM, Deleter<&OpenSsl::Crypto::BN_free>>;

QByteArray bioText(BIO *bio)
{
    char *data = nullptr;
    const long size = libcrypto().BIO_ctrl(bio, BIO_CTRL_INFO, 0, &data);
    return QByteArray(data, size);
}

Bio bioOf(const QByteArray &bytes)
{
    return Bio(libcrypto().BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

// A random positive serial number of 16 bytes, as certificate authorities use.
bool setSerial(X509 *certificate)
{
    unsigned char bytes[16];
    if (libcrypto().RAND_bytes(bytes, sizeof bytes) != 1)
        return false;
    bytes[0] &= 0x7f;
    const Number number(libcrypto().BN_bin2bn(bytes, sizeof bytes, nullptr));
    return number && libcrypto().BN_to_ASN1_INTEGER(number.get(),
                                                    libcrypto().X509_get_serialNumber(certificate));
}

// Only a name of letters, digits, dots and hyphens can stand in the certificate as a DNS name.
QString dnsName(const QString &hostName)
{
    static const QRegularExpression plain(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    return plain.match(hostName).hasMatch() ? hostName : QString();
}

QByteArray altNames(const QString &hostName, const QList<QHostAddress> &addresses)
{
    QStringList names;
    if (!dnsName(hostName).isEmpty())
        names.append(QStringLiteral("DNS:") + hostName);
    for (QHostAddress address : addresses) {
        address.setScopeId(QString());  // a scope is local to this machine's interfaces
        if (!address.isNull())
            names.append(QStringLiteral("IP:") + address.toString());
    }
    names.removeDuplicates();
    return names.join(u',').toLatin1();
}

bool addExtension(X509 *certificate, int nid, const QByteArray &value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    libcrypto().X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension =
        libcrypto().X509V3_EXT_conf_nid(nullptr, &context, nid, value.constData());
    if (!extension)
        return false;
    const bool added = libcrypto().X509_add_ext(certificate, extension, -1) == 1;
    libcrypto().X509_EXTENSION_free(extension);
    return added;
}

bool describe(X509 *certificate, const QString &hostName, const QList<QHostAddress> &addresses)
{
    const QByteArray commonName = (hostName.isEmpty() ? QStringLiteral("localhost") : hostName)
                                      .left(64)  // the longest common name X.509 allows
                                      .toUtf8();
    X509_NAME *name = libcrypto().X509_get_subject_name(certificate);
    if (!libcrypto().X509_NAME_add_entry_by_txt(
            name, "CN", MBSTRING_UTF8,
            reinterpret_cast<const unsigned char *>(commonName.constData()), -1, -1, 0) ||
        !libcrypto().X509_set_issuer_name(certificate, name))
        return false;
    const QByteArray alt = altNames(hostName, addresses);
    // No key usage: without keyCertSign OpenSSL would not count the certificate as its own issuer.
    return addExtension(certificate, NID_basic_constraints, "critical,CA:FALSE") &&
           addExtension(certificate, NID_ext_key_usage, "serverAuth") &&
           addExtension(certificate, NID_subject_key_identifier, "hash") &&
           addExtension(certificate, NID_authority_key_identifier, "keyid:always") &&
           (alt.isEmpty() || addExtension(certificate, NID_subject_alt_name, alt));
}

}  // namespace

namespace CertificateMaker {

std::optional<Pem> selfSigned(const QString &hostName, const QList<QHostAddress> &addresses,
                              int days)
{
    const Key key(libcrypto().EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    const Certificate certificate(libcrypto().X509_new());
    if (!key || !certificate)
        return std::nullopt;
    constexpr long Hour = 60 * 60;  // a client whose clock is a little behind still accepts it
    if (!libcrypto().X509_set_version(certificate.get(), 2) || !setSerial(certificate.get()) ||
        !libcrypto().X509_gmtime_adj(libcrypto().X509_getm_notBefore(certificate.get()), -Hour) ||
        !libcrypto().X509_time_adj_ex(libcrypto().X509_getm_notAfter(certificate.get()), days, 0,
                                      nullptr) ||
        !libcrypto().X509_set_pubkey(certificate.get(), key.get()) ||
        !describe(certificate.get(), hostName, addresses) ||
        !libcrypto().X509_sign(certificate.get(), key.get(), libcrypto().EVP_sha256()))
        return std::nullopt;
    const Bio certificateOut(libcrypto().BIO_new(libcrypto().BIO_s_mem()));
    const Bio keyOut(libcrypto().BIO_new(libcrypto().BIO_s_mem()));
    if (!certificateOut || !keyOut ||
        !libcrypto().PEM_write_bio_X509(certificateOut.get(), certificate.get()) ||
        !libcrypto().PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                              nullptr))
        return std::nullopt;
    return Pem{bioText(certificateOut.get()), bioText(keyOut.get())};
}

bool keyMatches(const QByteArray &certificatePem, const QByteArray &keyPem)
{
    const Bio certificateIn = bioOf(certificatePem);
    const Bio keyIn = bioOf(keyPem);
    if (!certificateIn || !keyIn)
        return false;
    const Certificate certificate(
        libcrypto().PEM_read_bio_X509(certificateIn.get(), nullptr, nullptr, nullptr));
    // An empty passphrase callback: an encrypted key is refused, never prompted for.
    const Key key(libcrypto().PEM_read_bio_PrivateKey(
        keyIn.get(), nullptr, [](char *, int, int, void *) { return 0; }, nullptr));
    return certificate && key &&
           libcrypto().X509_check_private_key(certificate.get(), key.get()) == 1;
}

}  // namespace CertificateMaker
