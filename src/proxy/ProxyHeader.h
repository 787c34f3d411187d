// SPDX-License-Identifier: Apache-2.0
// The header a load balancer puts before a connection's first byte to say whose it is: both the
// text form (version 1) and the binary one (version 2), read from bytes alone.
#pragma once

#include <QByteArrayView>
#include <QHostAddress>
#include <optional>

struct ProxyHeader {
    // The longest text header, its CR LF included.
    static constexpr qsizetype MaxTextLength = 107;
    // The address part of a binary header beyond which it is refused: room for any address and a
    // few small extensions, never a length a peer could make us wait or buffer for.
    static constexpr qsizetype MaxBinaryPayload = 1024;
    static constexpr qsizetype BinaryFixedPart = 16;
    static constexpr qsizetype MaxLength = BinaryFixedPart + MaxBinaryPayload;

    enum class Status { Partial, Invalid, Complete };
    Status status = Status::Partial;
    // Complete: how many bytes the header takes at the front of the connection.
    qsizetype length = 0;
    // Complete: the client the balancer speaks for; nothing when the header names none (a
    // balancer's own health check, or a client the balancer could not tell), and the
    // connection's own address then stands.
    std::optional<QHostAddress> address;
    quint16 port = 0;
    // Invalid: why, for the operator's log.
    const char *problem = nullptr;

    // Reads the header at the front of bytes: Partial while every byte so far may still begin a
    // good one, Invalid as soon as one cannot.
    static ProxyHeader parse(QByteArrayView bytes);
};
