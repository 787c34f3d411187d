// SPDX-License-Identifier: Apache-2.0
// The transfer list's rows, kept in step with the server's upload signals.
#include "UploadList.h"

#include "FtpServer.h"
#include "UploadTexts.h"
#include "VisibleText.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

UploadList::UploadList(QObject *parent) : QAbstractTableModel(parent)
{
    repaint_.setInterval(RepaintMs);
    connect(&repaint_, &QTimer::timeout, this, &UploadList::repaintProgress);
    clock_.start();
}

void UploadList::follow(const FtpServer &server)
{
    connect(&server, &FtpServer::uploadStarted, this, &UploadList::started);
    connect(&server, &FtpServer::uploadProgress, this, &UploadList::progressed);
    connect(&server, &FtpServer::uploadEnded, this, &UploadList::ended);
}

int UploadList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int UploadList::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant UploadList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char *const titles[ColumnCount] = {"Time", "Client",   "Protocol", "User",  "File",
                                                    "Size", "Duration", "Rate",     "Result"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(titles[section])
                                                 : QVariant();
}

QVariant UploadList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const Row &row = rows_.at(index.row());
    const bool running = row.record.result == UploadRecord::Result::Running;
    switch (role) {
        case Qt::DisplayRole:
            return text(row, index.column());
        case Qt::ToolTipRole:
            return index.column() == File
                       ? VisibleText::escaped(QDir::toNativeSeparators(row.record.hostPath))
                       : text(row, index.column());
        case Qt::TextAlignmentRole:
            return index.column() >= Size && index.column() <= Rate
                       ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                       : QVariant();
        case RunningRole:
            return running;
        case BytesRole:
            return row.record.bytes;
        case RateRole:
            return running ? row.rate : averageRate(row.record);
        case FolderRole:
            return QFileInfo(row.record.hostPath).absolutePath();
        default:
            return {};
    }
}

QVariant UploadList::text(const Row &row, int column) const
{
    const UploadRecord &record = row.record;
    const bool running = record.result == UploadRecord::Result::Running;
    switch (column) {
        case Time:
            return record.started.toString(QStringLiteral("HH:mm:ss"));
        case Client:
            return UploadTexts::clientAddress(record);
        case Protocol:
            return record.protocol;
        case User:
            return VisibleText::escaped(record.user);  // the client's own text
        case File:
            return VisibleText::escaped(record.path);
        case Size:
            return UploadTexts::size(record.bytes);
        case Duration:
            return UploadTexts::duration(
                record.started.msecsTo(running ? QDateTime::currentDateTime() : record.ended));
        case Rate:
            return UploadTexts::rate(running ? row.rate : averageRate(record));
        case Result:
            return UploadTexts::result(record);
        default:
            return {};
    }
}

double UploadList::averageRate(const UploadRecord &record) const
{
    const qint64 ms = qMax<qint64>(1, record.started.msecsTo(record.ended));
    return record.bytes * 1000.0 / ms;
}

int UploadList::rowOf(quint64 id) const
{
    // Running uploads are the newest, near the top.
    for (int i = 0; i < rows_.size(); ++i) {
        if (rows_.at(i).record.id == id)
            return i;
    }
    return -1;
}

void UploadList::started(const UploadRecord &record)
{
    beginInsertRows({}, 0, 0);
    rows_.prepend(Row{record, record.bytes, clock_.elapsed(), 0});
    endInsertRows();
    if (rows_.size() > MaxRows) {
        beginRemoveRows({}, MaxRows, int(rows_.size()) - 1);
        rows_.resize(MaxRows);
        endRemoveRows();
    }
    if (!repaint_.isActive())
        repaint_.start();
}

void UploadList::progressed(quint64 id, qint64 bytes)
{
    pending_.insert(id, bytes);
}

int UploadList::runningCount() const
{
    return int(std::count_if(rows_.cbegin(), rows_.cend(), [](const Row &row) {
        return row.record.result == UploadRecord::Result::Running;
    }));
}

// Every running row, moved or not: a stalled upload's rate falls to zero and its time goes on.
void UploadList::repaintProgress()
{
    const qint64 now = clock_.elapsed();
    bool anyRunning = false;
    for (int i = 0; i < rows_.size(); ++i) {
        Row &row = rows_[i];
        if (row.record.result != UploadRecord::Result::Running)
            continue;
        anyRunning = true;
        const qint64 bytes = pending_.value(row.record.id, row.record.bytes);
        if (now > row.sampleMs) {
            const double recent = (bytes - row.sampleBytes) * 1000.0 / double(now - row.sampleMs);
            // Smoothed over about half a second, so that the figure can be read.
            row.rate = row.sampleBytes == 0 ? recent : 0.8 * row.rate + 0.2 * recent;
        }
        row.record.bytes = bytes;
        row.sampleBytes = bytes;
        row.sampleMs = now;
        emit dataChanged(index(i, 0), index(i, ColumnCount - 1));
    }
    pending_.clear();
    if (!anyRunning)
        repaint_.stop();
}

void UploadList::ended(const UploadRecord &record)
{
    pending_.remove(record.id);
    const int i = rowOf(record.id);
    if (i < 0)
        return;
    rows_[i].record = record;
    emit dataChanged(index(i, 0), index(i, ColumnCount - 1));
}
