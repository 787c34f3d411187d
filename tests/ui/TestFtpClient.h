// SPDX-License-Identifier: Apache-2.0
// A bare FTP control connection for the window's tests.
#pragma once

#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

// The server runs in the test's own event loop, so every wait here spins that loop, and every
// wait is bounded: a missing reply comes back as an empty line rather than a hang.
class TestFtpClient {
public:
    static constexpr int WaitMs = 5000;

    // Connects and reads the greeting.
    bool connectTo(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return readLine().startsWith("220 ");
    }

    bool logIn(quint16 port)
    {
        return connectTo(port) && command("USER bob").startsWith("331 ") &&
               command("PASS secret").startsWith("230 ");
    }

    // Sends one line and returns the reply, without its line end.
    QByteArray command(const QByteArray &line)
    {
        socket.write(line + "\r\n");
        return readLine();
    }

    QByteArray readLine()
    {
        if (!QTest::qWaitFor([this] { return socket.canReadLine(); }, WaitMs))
            return {};
        return socket.readLine().trimmed();
    }

    bool waitForClose()
    {
        return QTest::qWaitFor(
            [this] { return socket.state() == QAbstractSocket::UnconnectedState; }, WaitMs);
    }

    QTcpSocket socket;
};
