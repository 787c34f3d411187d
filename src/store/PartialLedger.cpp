// SPDX-License-Identifier: Apache-2.0
// The bound on one address's partial files, kept by removing its oldest.
#include "PartialLedger.h"

#include "DiskSpace.h"
#include "PartialFile.h"

#include <QDir>
#include <algorithm>
#include <limits>

namespace {
QString partialPath(const UploadTarget &target)
{
    return QDir(target.folderPath()).filePath(PartialFile::nameFor(target.name));
}
}  // namespace

qint64 PartialLedger::boundOn(qint64 perAddress, qint64 diskSize)
{
    if (perAddress >= 0)
        return perAddress;
    return qMin(qint64(1) << 30, diskSize / 4);
}

QList<std::pair<QString, qint64>> PartialLedger::entriesOf(const QString &address)
{
    QList<std::pair<QString, qint64>> found;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->address != address) {
            ++it;
            continue;
        }
        const qint64 size = PartialFile::partialSize(it->target);
        if (size < 0) {
            it = entries_.erase(it);
            continue;
        }
        found.append({it.key(), qMax(size, LeastCharge)});
        ++it;
    }
    std::sort(found.begin(), found.end(), [this](const auto &a, const auto &b) {
        return entries_.value(a.first).order < entries_.value(b.first).order;
    });
    return found;
}

qint64 PartialLedger::keptBy(const QString &address)
{
    qint64 total = 0;
    for (const auto &[path, size] : entriesOf(address))
        total += size;
    return total;
}

QStringList PartialLedger::kept(const QString &address, const UploadTarget &target)
{
    entries_.insert(partialPath(target), Entry{address, target, next_++});
    QStringList removed;
    if (bound_ == 0)
        return removed;
    const auto disk = DiskSpace::of(target.folderPath());
    const qint64 bound = boundOn(bound_, disk ? disk->total : std::numeric_limits<qint64>::max());
    const auto entries = entriesOf(address);
    qint64 total = 0;
    for (const auto &[path, size] : entries)
        total += size;
    for (const auto &[path, size] : entries) {
        if (total <= bound)
            break;
        const UploadTarget &old = entries_.value(path).target;
        const auto folder = FolderHandle::openBeneath(old.base, old.folders);
        // One that another upload is resuming right now stays: it is that upload's to keep.
        if (!folder || !PartialFile::removeUnheld(*folder, PartialFile::nameFor(old.name),
                                                  std::numeric_limits<qint64>::max()))
            continue;
        total -= size;
        removed.append(old.rootPath());
        entries_.remove(path);
    }
    return removed;
}

void PartialLedger::forget(const UploadTarget &target)
{
    entries_.remove(partialPath(target));
}

void PartialLedger::forgetGone()
{
    for (auto it = entries_.begin(); it != entries_.end();)
        it = PartialFile::partialSize(it->target) < 0 ? entries_.erase(it) : std::next(it);
}
