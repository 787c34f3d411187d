// SPDX-License-Identifier: Apache-2.0
// Logins decided off the event loop, and their answers slowed per address.
#include "UploadAccess.h"

#include "Contract.h"

#include <QFutureWatcher>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {
// Each Argon2id check takes its hash's memory (64 MiB at the interactive cost): two at a time
// bound what a crowd of logins can make the server hold.
constexpr int ChecksAtOnce = 2;

QThreadPool &checkWorkers()
{
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(ChecksAtOnce);
        return true;
    }();
    Q_UNUSED(sized);
    return pool;
}

QString seconds(std::chrono::milliseconds delay)
{
    return QString::number(std::chrono::duration_cast<std::chrono::seconds>(delay).count());
}
}  // namespace

UploadAccess::UploadAccess() : state_(std::make_shared<Throttle>())
{
    state_->owner = QThread::currentThread();
}

UploadAccess::UploadAccess(Passwords passwords) : UploadAccess()
{
    passwords_ = std::make_shared<const Passwords>(std::move(passwords));
}

void UploadAccess::answer(QObject *context, Done done, const Decision &decision)
{
    QMetaObject::invokeMethod(
        context, [done = std::move(done), decision] { done(decision); }, Qt::QueuedConnection);
}

void UploadAccess::decide(const QHostAddress &client, const QString &user,
                          const QByteArray &password, QObject *context, Done done)
{
    KESTRUNE_EXPECT(QThread::currentThread() == state_->owner);
    if (open()) {
        answer(context, std::move(done), {Decision::Verdict::Granted, {}, {}, {}});
        return;
    }
    const QString address = client.toString();
    if (state_->throttle.isShutOut(address, LoginThrottle::Clock::now())) {
        answer(context, std::move(done), {Decision::Verdict::ShutOut, {}, {}, {}});
        return;
    }
    // The watcher belongs to the context: once the context is gone, so is the answer. The
    // worker holds the passwords it checks against, so a new password file meanwhile is harmless.
    auto *watcher = new QFutureWatcher<std::optional<QString>>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, state = state_, address, done = std::move(done)] {
                         KESTRUNE_EXPECT(QThread::currentThread() == state->owner);
                         watcher->deleteLater();
                         done(judged(*state, address, watcher->result()));
                     });
    watcher->setFuture(QtConcurrent::run(
        &checkWorkers(), [passwords = passwords_, owner = state_->owner, user,
                          secret = QByteArray(password.constData(), password.size())]() mutable {
            KESTRUNE_EXPECT(QThread::currentThread() != owner);
            const bool opens = passwords->verify(user, secret);
            secret.fill('\0');
            std::optional<QString> folder;
            if (opens)
                folder = passwords->perUser() ? user : QString();
            return folder;
        }));
}

UploadAccess::Decision UploadAccess::judged(Throttle &state, const QString &address,
                                            const std::optional<QString> &folder)
{
    if (folder) {
        state.throttle.succeeded(address);
        return {Decision::Verdict::Granted, *folder, {}, {}};
    }
    const auto failure = state.throttle.failed(address, LoginThrottle::Clock::now());
    if (failure.shutOut)
        return {Decision::Verdict::ShutOut, {}, {},
                QStringLiteral("Too many failed logins - %1 - shut out for %2 s")
                    .arg(address, QString::number(LoginThrottle::Window.count()))};
    return {Decision::Verdict::Refused, {}, failure.delay,
            QStringLiteral("Failed login - %1 - answered after %2 s")
                .arg(address, seconds(failure.delay))};
}
