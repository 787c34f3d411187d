// SPDX-License-Identifier: Apache-2.0
// A DataEvents that writes down what the data connection reported, for tests to compare.
#pragma once

#include "DataEvents.h"

#include <QHostAddress>
#include <QStringList>

struct DataEventsLog : DataEvents {
    QStringList names;  // every event, in order
    QList<QHostAddress> refused;
    bool listingComplete = false;
    bool keptPartial = false;
    std::function<void()> onReceived;  // what the owner does on uploadReceived()

    qsizetype count(const QString &name) const { return names.count(name); }

    void connectFailed() override { names << "connectFailed"; }
    void tlsFailed() override { names << "tlsFailed"; }
    void listingFinished(bool complete) override
    {
        names << "listingFinished";
        listingComplete = complete;
    }
    void uploadOpened() override { names << "uploadOpened"; }
    void uploadGrew(qint64) override {}  // as many as time allows: not compared
    void uploadReceived() override
    {
        names << "uploadReceived";
        if (onReceived)
            onReceived();
    }
    void uploadFinished() override { names << "uploadFinished"; }
    void uploadFailed(const SystemError &, bool kept) override
    {
        names << "uploadFailed";
        keptPartial = kept;
    }
    void uploadRefused(StorageVerdict) override { names << "uploadRefused"; }
    void uploadCut(bool kept) override
    {
        names << "uploadCut";
        keptPartial = kept;
    }
    void uploadUnconfirmed(bool kept) override
    {
        names << "uploadUnconfirmed";
        keptPartial = kept;
    }
    void transferTimedOut(bool kept) override
    {
        names << "transferTimedOut";
        keptPartial = kept;
    }
    void refusedConnection(const QHostAddress &address) override
    {
        names << "refusedConnection";
        refused << address;
    }
};
