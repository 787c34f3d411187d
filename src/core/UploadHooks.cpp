// SPDX-License-Identifier: Apache-2.0
// The operator's program for each stored upload: queued, started without a shell, timed, reported.
#include "UploadHooks.h"

#include "ChildDescriptors.h"
#include "Contract.h"
#include "VisibleText.h"

#include <QProcessEnvironment>
#include <QTimer>

namespace {
// The first line of a program's standard error is kept up to this many bytes; the rest is read
// and dropped, so a program that writes without end costs nothing but the reading.
constexpr qsizetype FirstLineMax = 512;

QProcessEnvironment environmentFor(const CommittedUpload &upload)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTRUNE_PATH"), upload.path);
    environment.insert(QStringLiteral("KESTRUNE_CLIENT"), upload.client);
    environment.insert(QStringLiteral("KESTRUNE_USER"), upload.user);
    environment.insert(QStringLiteral("KESTRUNE_SIZE"), QString::number(upload.size));
    environment.insert(QStringLiteral("KESTRUNE_PROTOCOL"), upload.protocol);
    environment.insert(QStringLiteral("KESTRUNE_REPLACED"),
                       upload.replaced ? QStringLiteral("yes") : QStringLiteral("no"));
    environment.insert(QStringLiteral("KESTRUNE_SHA256"), QString::fromLatin1(upload.sha256));
    environment.insert(QStringLiteral("KESTRUNE_FOLDER"), upload.folder);
    environment.insert(QStringLiteral("KESTRUNE_INSTANCE"), upload.instance);
    return environment;
}
}  // namespace

struct UploadHooks::Run {
    QProcess *process = nullptr;
    QTimer *deadline = nullptr;
    QString file;
    int timeout = 0;  // seconds, as they were when it started
    QByteArray firstLine;
    bool lineComplete = false;
    bool stopping = false;  // SIGTERM sent; SIGKILL is next
};

UploadHooks::UploadHooks(QObject *parent) : QObject(parent) {}

UploadHooks::~UploadHooks()
{
    for (Run *run : std::as_const(runs_)) {
        run->process->disconnect(this);
        run->process->kill();
        run->process->waitForFinished(1000);
        delete run;
    }
}

void UploadHooks::setSettings(const UploadHookSettings &settings)
{
    settings_ = settings;
    if (settings_.program.isEmpty())
        waiting_.clear();
    startWaiting();
}

void UploadHooks::uploadCommitted(const CommittedUpload &upload)
{
    if (settings_.program.isEmpty())
        return;
    if (qsizetype(waiting_.size()) >= UploadHookSettings::MaxWaiting) {
        report(QStringLiteral("Upload hook skipped, %1 uploads waiting already - %2")
                   .arg(UploadHookSettings::MaxWaiting)
                   .arg(upload.file),
               false);
        return;
    }
    waiting_.push_back(upload);
    startWaiting();
}

void UploadHooks::startWaiting()
{
    while (!waiting_.empty() && runs_.size() < settings_.jobs) {
        const CommittedUpload next = std::move(waiting_.front());
        waiting_.pop_front();
        start(next);
    }
}

void UploadHooks::start(const CommittedUpload &upload)
{
    KESTRUNE_EXPECT(!settings_.program.isEmpty());
    auto *run = new Run{
        new QProcess(this), new QTimer(this), upload.file, settings_.timeout, {}, false, false};
    runs_.append(run);
    QProcess *process = run->process;
    // The file's path is the one argument, handed to the program as it stands: no shell ever
    // reads it, so no name a client chose can become a command or a second argument.
    process->setProgram(settings_.program);
    process->setArguments({upload.file});
    process->setProcessEnvironment(environmentFor(upload));
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setChildProcessModifier(&ChildDescriptors::closeOnExec);
    connect(process, &QProcess::readyReadStandardError, this,
            [this, run] { onStandardError(run); });
    connect(process, &QProcess::finished, this,
            [this, run](int code, QProcess::ExitStatus status) { onFinished(run, code, status); });
    connect(process, &QProcess::errorOccurred, this, [this, run](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            onFailedToStart(run);
    });
    run->deadline->setSingleShot(true);
    connect(run->deadline, &QTimer::timeout, this, [this, run] { onTimeout(run); });
    run->deadline->start(settings_.timeout * 1000);
    process->start();
}

void UploadHooks::onStandardError(Run *run)
{
    const QByteArray bytes = run->process->readAllStandardError();
    if (run->lineComplete)
        return;
    const qsizetype end = bytes.indexOf('\n');
    run->firstLine += end < 0 ? bytes : bytes.left(end);
    run->lineComplete = end >= 0 || run->firstLine.size() >= FirstLineMax;
    run->firstLine.truncate(FirstLineMax);
}

void UploadHooks::onTimeout(Run *run)
{
    if (run->stopping) {
        run->process->kill();
        return;
    }
    run->stopping = true;
    run->process->terminate();
    run->deadline->start(KillGrace);
}

void UploadHooks::onFinished(Run *run, int exitCode, QProcess::ExitStatus status)
{
    onStandardError(run);
    QString outcome;
    if (run->stopping)
        outcome = QStringLiteral("Upload hook stopped after %1 seconds").arg(run->timeout);
    else if (status == QProcess::CrashExit)
        outcome = QStringLiteral("Upload hook ended by a signal");
    else if (exitCode != 0)
        outcome = QStringLiteral("Upload hook failed, exit status %1").arg(exitCode);
    else
        outcome = QStringLiteral("Upload hook finished, exit status 0");
    if (!run->firstLine.isEmpty())
        outcome += QStringLiteral(": ") + QString::fromUtf8(run->firstLine.trimmed());
    end(run, outcome, !run->stopping && status == QProcess::NormalExit && exitCode == 0);
}

void UploadHooks::onFailedToStart(Run *run)
{
    end(run, QStringLiteral("Upload hook could not start: ") + run->process->errorString(), false);
}

void UploadHooks::end(Run *run, const QString &outcome, bool ok)
{
    runs_.removeOne(run);
    run->process->disconnect(this);
    run->process->deleteLater();
    run->deadline->deleteLater();
    const QString file = run->file;
    delete run;
    report(outcome + QStringLiteral(" - ") + file, ok);
    startWaiting();
}

// The first line of standard error is the program's own text, and the path a client's name.
void UploadHooks::report(const QString &text, bool ok)
{
    const QString shown = VisibleText::escaped(text);
    emit statusReported({shown, ok ? StatusPicture::Image3 : StatusPicture::Image5});
}
