// SPDX-License-Identifier: Apache-2.0
// SHA-256 over OpenSSL's EVP interface.
#include "Sha256.h"

#include "Contract.h"
#include "OpenSsl.h"

#include <QFile>

namespace {
constexpr qint64 FileBlock = 1 << 20;
}  // namespace

struct Sha256::Context {
    EVP_MD_CTX *digest = OpenSsl::crypto().EVP_MD_CTX_new();
    ~Context() { OpenSsl::crypto().EVP_MD_CTX_free(digest); }
};

Sha256::Sha256() : context_(std::make_unique<Context>())
{
    [[maybe_unused]] const bool started =
        context_->digest && OpenSsl::crypto().EVP_DigestInit_ex(
                                context_->digest, OpenSsl::crypto().EVP_sha256(), nullptr) == 1;
    KESTRUNE_EXPECT(started);
}

Sha256::Sha256(const Sha256 &other) : context_(std::make_unique<Context>())
{
    [[maybe_unused]] const bool copied =
        context_->digest && other.context_ &&
        OpenSsl::crypto().EVP_MD_CTX_copy_ex(context_->digest, other.context_->digest) == 1;
    KESTRUNE_EXPECT(copied);
}

Sha256 &Sha256::operator=(const Sha256 &other)
{
    if (this != &other)
        *this = Sha256(other);
    return *this;
}

Sha256::Sha256(Sha256 &&) noexcept = default;
Sha256 &Sha256::operator=(Sha256 &&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::add(QByteArrayView bytes)
{
    if (!bytes.isEmpty())
        OpenSsl::crypto().EVP_DigestUpdate(context_->digest, bytes.data(), size_t(bytes.size()));
}

QByteArray Sha256::hex() const
{
    // Finishing a copy leaves this one open for more bytes.
    const Sha256 copy(*this);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    OpenSsl::crypto().EVP_DigestFinal_ex(copy.context_->digest, digest, &length);
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

std::optional<QByteArray> Sha256::ofFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Sha256 digest;
    QByteArray block(FileBlock, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(block.data(), FileBlock);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return digest.hex();
        digest.add(QByteArrayView(block.constData(), got));
    }
}
