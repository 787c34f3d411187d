// SPDX-License-Identifier: Apache-2.0
// One real FtpServer on loopback and the fuzzer's clients around it, with the rules checked after
// each step of an input.
#pragma once

#include "ControlClient.h"
#include "DataPeer.h"
#include "FtpServer.h"
#include "Sandbox.h"

#include <array>
#include <memory>

// How the server is set up for one input, from the input's first byte: passive mode on or off,
// TLS off, offered or required, one client at a time or two at once.
struct FuzzMode {
    bool passive = false;
    TlsMode tls = TlsMode::Off;
    int clients = 1;

    static FuzzMode fromFlags(char flags);
};

// Lifecycle: one per process, its server listening from construction on. Each input runs as
// begin(), any number of text() and event() steps, then finish(): begin() sets the server up for
// the input's mode, lays the sandbox afresh, and a new client takes over from the last input's;
// finish() ends the data connections, probes the server and checks what the whole input left
// behind. There are two client sides, each a control client and its data peer; text and events
// go to the current one, and event 's' makes the other current. With one client at a time, the
// side that connects takes over from the other.
class Harness {
public:
    Harness();

    void begin(const FuzzMode &mode);
    void text(QByteArrayView bytes);
    // One of the input's events, by its letter; data goes with 'd'.
    void event(char what, QByteArrayView data);
    void finish();
    // What the server holds between inputs, which must not grow with their number.
    QByteArray serverState() const;

private:
    struct Side {
        std::unique_ptr<ControlClient> client;
        DataPeer data;
        QHostAddress from{QHostAddress::LocalHost};
        // For the side's next client, asked for while it had none.
        bool skipHandshake = false;
    };

    Side &current() { return sides_[current_]; }
    void newClient(Side &side);
    void makeRoom(Side &side);
    void connectPassive(Side &side);
    void stranger(Side &side);
    void oneTooMany();
    void settleAndCheck();
    void endData(Side &side, bool reset);
    void probe();
    bool logEndsWithProbe() const;
    void checkLog() const;
    void checkListing(const QByteArray &listing) const;
    quint16 serverPort() const;

    Sandbox sandbox_;
    FtpServer server_;
    TlsSetup tls_;
    std::array<Side, 2> sides_;
    int current_ = 0;
    // What strangers sent to passive ports, none of which may reach a file.
    QList<QByteArray> strangerBytes_;
    // Laying the tree afresh costs more than most inputs; only MKD and uploads write below the
    // root.
    bool mayHaveWritten_ = true;
};
