// SPDX-License-Identifier: Apache-2.0
// The upload root the fuzzed server serves, and beside it a folder no client may ever reach.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// restore() lays the same tree before every input, so that a saved input replays the same way:
// a few folders and files, the command log, and links that lead out of the root.
class Sandbox {
public:
    // A folder that exists only outside the root: a listing that names it has left the root.
    static constexpr char HiddenFolder[] = "beyond-the-root";

    Sandbox();
    void restore();

    QString root() const { return root_; }
    QString logPath() const { return root_ + QStringLiteral("/kesftplog.txt"); }
    // Beside the root and out of clients' reach: where the server keeps its certificate.
    QString serverFolder() const { return top_.filePath(QStringLiteral("server")); }

    void checkOutsideUntouched() const;
    bool rootHoldsFolder(const QString &name) const;
    bool rootHoldsFile(const QByteArray &content) const;
    // Whether any file below the root, part files included, has bytes somewhere in it.
    bool rootHoldsBytes(const QByteArray &bytes) const;

private:
    QTemporaryDir top_;
    QString root_ = top_.filePath(QStringLiteral("root"));
    QString outside_ = top_.filePath(QStringLiteral("outside"));
};
