// SPDX-License-Identifier: Apache-2.0
// The Transfers window and the list behind it, fed by a real server: curl's uploads stored and
// replaced, a running upload's progress, a failed one with its reason, and the folder it opens.
#include "FtpServer.h"
#include "MainWindow.h"
#include "StartedWindow.h"
#include "TestFtpClient.h"
#include "TransfersWindow.h"
#include "TrayIcon.h"
#include "UploadList.h"
#include "UploadTexts.h"

#include <QAction>
#include <QProcess>
#include <QSignalSpy>
#include <QTableView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <cmath>
#include <memory>

class TransfersTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void curlUploads_areListedNewestFirst();
    void runningUpload_showsProgress_thenItsFailure();
    void doubleClick_opensTheFilesFolder();
    void list_keepsTheLastThousand();
    void clientText_isShownEscaped();

private:
    QString cell(int row, int column) const
    {
        return uploads()->index(row, column).data().toString();
    }
    UploadList *uploads() const { return window_->uploads(); }
    // How much of a row's result cell the Transfers window paints in the highlight colour,
    // rounded to a quarter.
    double filledShare(int row)
    {
        window_->findChild<QAction *>(QStringLiteral("Transfers"))->trigger();
        auto *table = window_->findChild<QTableView *>(QStringLiteral("transferTable"));
        const QRect cell = table->visualRect(uploads()->index(row, UploadList::Result));
        const QImage shot = table->viewport()->grab().toImage();
        const QColor highlight = table->palette().color(QPalette::Highlight);
        int filled = 0;
        const int y = cell.center().y();
        for (int x = cell.left(); x <= cell.right(); ++x) {
            // Styles shade their bars: near the colour counts.
            const QColor seen = shot.pixelColor(x, y);
            filled += std::abs(seen.red() - highlight.red()) +
                          std::abs(seen.green() - highlight.green()) +
                          std::abs(seen.blue() - highlight.blue()) <
                      120;
        }
        return std::round(4.0 * filled / cell.width()) / 4;
    }
    void curlUpload(const QString &name, const QByteArray &content,
                    const QString &folder = "/photos/", const QStringList &options = {});

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<WindowProgram> program_;
    FtpServer *server_ = nullptr;
    MainWindow *window_ = nullptr;
};

void TransfersTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(dir_->path()).mkpath("root/photos"));
    settings_ = std::make_unique<QSettings>(dir_->filePath("settings.ini"), QSettings::IniFormat);
    program_ =
        startWindow(testOptions(*dir_) + QStringList{"--root", dir_->filePath("root")}, *settings_);
    server_ = &program_->server();
    window_ = &program_->window();
    server_->ServerSwitch();
    QVERIFY(server_->isListening());
}

void TransfersTest::cleanup()
{
    program_.reset();
    dir_.reset();
}

void TransfersTest::curlUpload(const QString &name, const QByteArray &content,
                               const QString &folder, const QStringList &options)
{
    const QString file = dir_->filePath(name);
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(content);
    out.close();
    QProcess curl;
    curl.setProcessChannelMode(QProcess::MergedChannels);
    const QString url =
        QStringLiteral("ftp://127.0.0.1:%1%2").arg(server_->listeningPort()).arg(folder);
    curl.start("curl",
               QStringList{"-sS", "--max-time", "60", "-T", file, "--ftp-port", "127.0.0.1"} +
                   options + QStringList{url});
    // The server answers in this thread: wait with its events running.
    QTRY_VERIFY_WITH_TIMEOUT(curl.state() == QProcess::NotRunning, 60000);
    QVERIFY2(curl.exitCode() == 0, curl.readAll().constData());
}

void TransfersTest::curlUploads_areListedNewestFirst()
{
    QSignalSpy notices(window_->tray(), &TrayIcon::noticeRaised);
    const QByteArray first(1500000, 'a');
    curlUpload("photo.jpg", first);
    QCOMPARE(uploads()->rowCount(), 1);
    QCOMPARE(cell(0, UploadList::File), QStringLiteral("/photos/photo.jpg"));
    QCOMPARE(cell(0, UploadList::Client), QStringLiteral("127.0.0.1"));
    QCOMPARE(cell(0, UploadList::User), QStringLiteral("anonymous"));
    QCOMPARE(uploads()->index(0, 0).data(UploadList::BytesRole).toLongLong(), first.size());
    QCOMPARE(cell(0, UploadList::Size), UploadTexts::size(first.size()));
    QCOMPARE(cell(0, UploadList::Result), QStringLiteral("stored"));
    QVERIFY(!uploads()->index(0, 0).data(UploadList::RunningRole).toBool());
    QVERIFY(cell(0, UploadList::Rate).endsWith("/s"));
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.at(0).at(1).toString(),
             UploadTexts::size(first.size()).prepend("photo.jpg, ") + ", from 127.0.0.1");

    window_->tray()->setNotifying(false);
    curlUpload("photo.jpg", "second");
    QCOMPARE(uploads()->rowCount(), 2);
    QCOMPARE(cell(0, UploadList::Result), QStringLiteral("replaced an earlier file"));
    QCOMPARE(uploads()->index(0, 0).data(UploadList::BytesRole).toLongLong(), 6);
    QCOMPARE(cell(1, UploadList::Result), QStringLiteral("stored"));
    QCOMPARE(notices.size(), 1);
}

void TransfersTest::runningUpload_showsProgress_thenItsFailure()
{
    TestFtpClient client;
    QVERIFY(client.logIn(server_->listeningPort()));
    QTcpServer dataPort;
    QVERIFY(dataPort.listen(QHostAddress::LocalHost));
    const quint16 port = dataPort.serverPort();
    QVERIFY(
        client
            .command(QStringLiteral("PORT 127,0,0,1,%1,%2").arg(port >> 8).arg(port & 255).toUtf8())
            .startsWith("200 "));
    QCOMPARE(client.command("STOR big.bin"), QByteArray("150 Prepare to upload..."));
    QTRY_VERIFY_WITH_TIMEOUT(dataPort.hasPendingConnections(), 5000);
    QTcpSocket *data = dataPort.nextPendingConnection();
    QTRY_COMPARE_WITH_TIMEOUT(uploads()->rowCount(), 1, 5000);
    const QModelIndex size = uploads()->index(0, UploadList::Size);
    QVERIFY(size.data(UploadList::RunningRole).toBool());
    QCOMPARE(cell(0, UploadList::Result), QStringLiteral("receiving"));
    // The server tells of progress a few times a second: a trickle of data brings news of it.
    qint64 sent = 0;
    for (int i = 0; i < 500 && size.data(UploadList::BytesRole).toLongLong() == 0; ++i) {
        sent += data->write(QByteArray(1000, 'x'));
        QTest::qWait(20);
    }
    const qint64 shown = size.data(UploadList::BytesRole).toLongLong();
    QVERIFY(shown > 0 && shown <= sent);
    QCOMPARE(size.data().toString(), UploadTexts::size(shown));
    QVERIFY(size.data(UploadList::RunningRole).toBool());
    // Its bar must not look like a finished one: most of the cell stays unfilled.
    QCOMPARE(filledShare(0), 0.25);

    client.socket.abort();  // the client vanishes before its upload ends
    QTRY_VERIFY_WITH_TIMEOUT(!size.data(UploadList::RunningRole).toBool(), 5000);
    QCOMPARE(cell(0, UploadList::Result),
             QStringLiteral("discarded: the client went away - kept for resuming"));
    QCOMPARE(uploads()->rowCount(), 1);
    QVERIFY(!QFile::exists(dir_->filePath("root/big.bin")));

    // The client comes back for the rest: a row of its own, saying where it went on from.
    const QByteArray whole = QByteArray(sent, 'x') + QByteArray(5000, 'y');
    curlUpload("big.bin", whole, "/", {"-C", "-"});
    QCOMPARE(uploads()->rowCount(), 2);
    QVERIFY2(cell(0, UploadList::Result).startsWith("stored (resumed at "),
             qPrintable(cell(0, UploadList::Result)));
    QFile stored(dir_->filePath("root/big.bin"));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), whole);
}

void TransfersTest::doubleClick_opensTheFilesFolder()
{
    curlUpload("photo.jpg", "content");
    window_->findChild<QAction *>(QStringLiteral("Transfers"))->trigger();
    auto *transfers = window_->findChild<TransfersWindow *>(QStringLiteral("transfers"));
    QVERIFY(QTest::qWaitForWindowExposed(transfers));
    QList<QUrl> opened;
    transfers->setUrlOpener([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    QTableView *table = transfers->table();
    const QRect cellBox = table->visualRect(uploads()->index(0, UploadList::File));
    // A double click is preceded by a click, as a real mouse sends it.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cellBox.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cellBox.center());
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(dir_->filePath("root/photos"))});
}

void TransfersTest::list_keepsTheLastThousand()
{
    UploadList list;
    for (quint64 id = 1; id <= UploadList::MaxRows + 5; ++id) {
        UploadRecord record;
        record.id = id;
        record.path = QStringLiteral("/%1.bin").arg(id);
        record.started = QDateTime::currentDateTime();
        list.started(record);
        record.result = UploadRecord::Result::Stored;
        record.ended = record.started;
        list.ended(record);
    }
    QCOMPARE(list.rowCount(), UploadList::MaxRows);
    QCOMPARE(list.index(0, UploadList::File).data().toString(), QStringLiteral("/1005.bin"));
    QCOMPARE(list.index(UploadList::MaxRows - 1, UploadList::File).data().toString(),
             QStringLiteral("/6.bin"));
    list.progressed(3, 10);  // news of a dropped row changes nothing
    UploadRecord gone;
    gone.id = 3;
    list.ended(gone);
    QCOMPARE(list.rowCount(), UploadList::MaxRows);
}

// The user and file names are the client's text: nothing in them may reorder or break the row.
void TransfersTest::clientText_isShownEscaped()
{
    UploadList list;
    UploadRecord record;
    record.id = 1;
    record.user = QStringLiteral("bob\u202etxt.exe");
    record.path = QStringLiteral("/a\u2028b.jpg");
    record.hostPath = QStringLiteral("/srv/drop/a\u2028b.jpg");
    record.client = QStringLiteral("127.0.0.1:40000");
    record.started = QDateTime::currentDateTime();
    list.started(record);
    QCOMPARE(list.index(0, UploadList::User).data().toString(),
             QStringLiteral("bob\\u202etxt.exe"));
    QCOMPARE(list.index(0, UploadList::File).data().toString(), QStringLiteral("/a\\u2028b.jpg"));
    QVERIFY(list.index(0, UploadList::File)
                .data(Qt::ToolTipRole)
                .toString()
                .endsWith(QStringLiteral("a\\u2028b.jpg")));
    QVERIFY(UploadTexts::notice(record).startsWith(QStringLiteral("a\\u2028b.jpg, ")));
}

QTEST_MAIN(TransfersTest)
#include "TransfersTest.moc"
