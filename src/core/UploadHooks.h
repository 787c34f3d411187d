// SPDX-License-Identifier: Apache-2.0
// Runs the operator's program for each stored upload, a few at a time, each for a bounded time.
#pragma once

#include "CommittedUpload.h"
#include "Outcome.h"
#include "ServerSettings.h"

#include <QList>
#include <QObject>
#include <QProcess>
#include <deque>
#include <memory>

class QTimer;

// Lifecycle: one for the program's whole run, told of every stored file through uploadCommitted()
// by each front end. With no program set it does nothing. A program runs with the file's path as
// its one argument (never through a shell, so no client's text is ever read as a command), the
// upload's facts in its environment, standard input closed, standard output discarded and only
// the first line of standard error kept. At most jobs run at once; the rest wait in order, up to
// UploadHookSettings::MaxWaiting, and an upload that finds the queue full is skipped, which the
// operator is told. One that outlives its time limit is sent SIGTERM and, KillGrace later,
// SIGKILL. Each outcome is one line to statusReported(). The stored file is
// never touched here, whatever the program does. Changing the settings lets running programs
// finish; waiting uploads then run under the new ones. Destroying this ends running programs.
class UploadHooks : public QObject {
    Q_OBJECT
public:
    static constexpr int KillGrace = 5000;  // milliseconds from SIGTERM to SIGKILL

    explicit UploadHooks(QObject *parent = nullptr);
    ~UploadHooks() override;

    void setSettings(const UploadHookSettings &settings);
    const UploadHookSettings &settings() const { return settings_; }
    int running() const { return int(runs_.size()); }
    int waiting() const { return int(waiting_.size()); }

    void uploadCommitted(const CommittedUpload &upload);

signals:
    // Each outcome, for the status lines and the command log.
    void statusReported(const StatusReport &status);

private:
    struct Run;
    void startWaiting();
    void start(const CommittedUpload &upload);
    void onStandardError(Run *run);
    void onTimeout(Run *run);
    void onFinished(Run *run, int exitCode, QProcess::ExitStatus status);
    void onFailedToStart(Run *run);
    void end(Run *run, const QString &outcome, bool ok);
    void report(const QString &text, bool ok);

    UploadHookSettings settings_;
    std::deque<CommittedUpload> waiting_;
    QList<Run *> runs_;
};
