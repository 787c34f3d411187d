// What the operator allows of passive mode: whether it is on, and what NAT and firewalls need;
// the member initialisers are the defaults.
#pragma once

#include <QHostAddress>

struct PassiveSettings {
    bool enabled = false;
    // The address PASV names; null: the address the client reached the server on.
    QHostAddress announced;
    // The ports a passive data connection may use; 0 and 0: any free port.
    quint16 firstPort = 0;
    quint16 lastPort = 0;
};
