// SPDX-License-Identifier: Apache-2.0
// The SHA-256 of an upload, taken in pieces as its bytes reach the file.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>
#include <optional>

// OpenSSL's digest uses the processor's SHA instructions where it has them: an order of magnitude
// faster than a portable one, which matters when every byte of every upload passes through it.
// Lifecycle: made empty, fed with add() in the order the bytes are stored, asked with hex() at any
// time (asking does not end it). One thread at a time.
class Sha256 {
public:
    Sha256();
    Sha256(const Sha256 &other);
    Sha256 &operator=(const Sha256 &other);
    Sha256(Sha256 &&) noexcept;
    Sha256 &operator=(Sha256 &&) noexcept;
    ~Sha256();

    void add(QByteArrayView bytes);
    // The digest of everything added so far, in lower-case hexadecimal.
    QByteArray hex() const;
    // The hexadecimal digest of a whole file; nothing when it cannot be read. Takes as long as
    // the disk does: never on an event loop.
    static std::optional<QByteArray> ofFile(const QString &path);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};
