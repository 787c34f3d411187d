// SPDX-License-Identifier: Apache-2.0
// Turns the operating system's stop requests (SIGINT, SIGTERM, console close) into a Qt signal.
#pragma once

#include <QObject>

class QSocketNotifier;

// Only one instance may exist at a time; it installs the handlers and removes them again.
class ShutdownSignals : public QObject {
    Q_OBJECT
public:
    explicit ShutdownSignals(QObject *parent = nullptr);
    ~ShutdownSignals() override;

signals:
    void received();

private:
    QSocketNotifier *notifier_ = nullptr;
};
