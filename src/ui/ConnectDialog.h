// The How to connect window: the addresses to give people, and how each client uploads here.
#pragma once

#include "ConnectTexts.h"

#include <QDialog>
#include <functional>

class FtpServer;
class LiveOptions;
class QVBoxLayout;

// Made on first use and kept; its contents are made anew each time it opens, since the port,
// the switch and the machine's addresses may all have changed since.
class ConnectDialog : public QDialog {
    Q_OBJECT
public:
    using AddressSource = std::function<QList<ConnectTexts::NamedAddress>()>;

    // options: where passive mode and TLS are read from; nullptr for neither.
    ConnectDialog(const FtpServer &server, const LiveOptions &options, QWidget *parent);

    // Tests give a machine of their own.
    void setAddressSource(AddressSource source) { addresses_ = std::move(source); }
    void refresh();

private:
    quint16 port() const;
    bool optionSet(const char *name) const;
    void addStateLines(QVBoxLayout *layout);
    void addAddressRows(QVBoxLayout *layout, const QList<ConnectTexts::NamedAddress> &reachable);
    void addQrCode(QVBoxLayout *layout, const QString &url);
    void addClientLines(QVBoxLayout *layout, const QHostAddress &address);

    const FtpServer &server_;
    const LiveOptions &options_;
    AddressSource addresses_;
    QWidget *content_ = nullptr;
};
