// SPDX-License-Identifier: Apache-2.0
// Who left which partial file, and the bound on the bytes one address may keep in them.
#pragma once

#include "UploadTarget.h"

#include <QHash>
#include <QString>
#include <QStringList>

// Lifecycle: one per server, on its event loop. Each upload cut short whose partial file is kept
// is entered under the client's address (an entry made earlier for that file, by anyone, gives
// way); an upload that ends stored leaves the book. Partial files of earlier runs count against
// no one: only the sweep removes them. When an address's kept partial files hold more than the
// bound, its oldest are removed first, the one just kept last, so that a client can always go on
// with its latest upload while nobody can fill the disk with cut uploads and lock the others out.
class PartialLedger {
public:
    // Each partial file counts as at least this much, so that an address cannot keep a long list
    // of tiny files (every cut goes over its address's list).
    static constexpr qint64 LeastCharge = 64 * 1024;

    // perAddress: -1 for the default, 0 for no bound.
    void setBound(qint64 perAddress) { bound_ = perAddress; }
    // What an address may keep on a disk of diskSize bytes: 1 GiB, or a quarter of a smaller disk,
    // by default.
    static qint64 boundOn(qint64 perAddress, qint64 diskSize);

    // target's partial file was kept for address: returns the paths below the operator's root of
    // the partial files of that address removed to stay within the bound.
    QStringList kept(const QString &address, const UploadTarget &target);
    void forget(const UploadTarget &target);
    // Forgets every partial file that is gone by other hands (the sweep, the operator), whoever
    // left it: an address that never comes back would otherwise be remembered for ever.
    void forgetGone();
    // How many partial files the book holds.
    qsizetype size() const { return entries_.size(); }
    // The bytes address keeps in partial files today, as they count against the bound.
    qint64 keptBy(const QString &address);

private:
    struct Entry {
        QString address;
        UploadTarget target;
        quint64 order = 0;
    };
    // address's entries, oldest first, with what each counts; entries whose file is gone are
    // dropped.
    QList<std::pair<QString, qint64>> entriesOf(const QString &address);

    QHash<QString, Entry> entries_;  // by the partial file's host path
    quint64 next_ = 0;
    qint64 bound_ = -1;
};
