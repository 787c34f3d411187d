// SPDX-License-Identifier: Apache-2.0
// This run's uploads as a table for the operator: newest first, the last 1,000 kept.
#pragma once

#include "UploadRecord.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QTimer>

class FtpServer;

// Fed by the server's upload signals: a row appears when an upload starts and is completed when
// it ends. Progress arrives far more often than anyone can read it, so it is gathered, and while
// any upload runs its row is repainted ten times a second with the bytes so far and the current
// rate. Rows pushed past the limit are dropped, and so is any later news of them.
class UploadList : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Time, Client, Protocol, User, File, Size, Duration, Rate, Result, ColumnCount };
    enum Role {
        RunningRole = Qt::UserRole,  // bool: still receiving
        BytesRole,                   // qint64: bytes received so far
        RateRole,                    // double: bytes per second, current while running
        FolderRole,                  // QString: the folder the file is stored in
    };
    static constexpr int MaxRows = 1000;
    static constexpr int RepaintMs = 100;

    explicit UploadList(QObject *parent = nullptr);
    void follow(const FtpServer &server);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    const UploadRecord &record(int row) const { return rows_.at(row).record; }
    int runningCount() const;

    void started(const UploadRecord &record);
    void progressed(quint64 id, qint64 bytes);
    void ended(const UploadRecord &record);

private:
    struct Row {
        UploadRecord record;
        qint64 sampleBytes = 0;  // bytes at the last repaint
        qint64 sampleMs = 0;     // clock_ at the last repaint
        double rate = 0;         // bytes per second, smoothed
    };
    int rowOf(quint64 id) const;
    void repaintProgress();
    QVariant text(const Row &row, int column) const;
    double averageRate(const UploadRecord &record) const;

    QList<Row> rows_;
    QHash<quint64, qint64> pending_;  // progress not yet shown: id → bytes
    QTimer repaint_;
    QElapsedTimer clock_;
};
