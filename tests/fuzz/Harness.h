// One real FtpServer on loopback and the fuzzer's client around it, with the rules checked after
// each step of an input.
#pragma once

#include "ControlClient.h"
#include "DataPeer.h"
#include "FtpServer.h"
#include "Sandbox.h"

#include <memory>

// Lifecycle: one per process, its server listening from construction on. Each input runs as
// begin(), any number of text() and event() steps, then finish(): begin() lays the sandbox
// afresh and a new client takes over from the last input's; finish() ends the data connections,
// probes the server and checks what the whole input left behind.
class Harness {
public:
    Harness();

    void begin();
    void text(QByteArrayView bytes);
    // One of the input's events, by its letter; data goes with 'd'.
    void event(char what, QByteArrayView data);
    void finish();

private:
    void newClient();
    void settleAndCheck();
    void endData(bool reset);
    void probe();
    void checkLog() const;
    void checkListing(const QByteArray &listing) const;
    quint16 serverPort() const;

    Sandbox sandbox_;
    FtpServer server_;
    DataPeer data_;
    std::unique_ptr<ControlClient> client_;
    QHostAddress from_;
    // Laying the tree afresh costs more than most inputs; only MKD and uploads write below the
    // root.
    bool mayHaveWritten_ = true;
};
