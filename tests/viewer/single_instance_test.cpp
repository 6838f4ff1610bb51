#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <thread>

#include "viewer/single_instance.h"

namespace {

// A name of this test run only; ctest runs tests in parallel and a real
// viewer may be running.
QString UniqueName(const char* what) {
    return QStringLiteral("ArcLog-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(what);
}

}  // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secondStartReachesTheFirst();
    void noInstanceMeansNoAnswer();
    void secondServerUnderTheSameNameIsRefused();
    void socketLeftByACrashIsTakenOver();
    void socketLivesInAFolderOnlyTheUserReaches();
};

void SingleInstanceTest::secondStartReachesTheFirst() {
    const QString name = UniqueName("reach");
    viewer::InstanceServer server;
    QVERIFY(server.Listen(name));
    QSignalSpy spy(&server, &viewer::InstanceServer::activationRequested);

    // The second start blocks on its socket, as a separate process would.
    std::atomic<int> answered{-1};
    const QString folder = QStringLiteral("/tmp/Архив DB_Files/");
    std::thread second([&] { answered = viewer::SendToRunningInstance(name, folder) ? 1 : 0; });
    QTRY_VERIFY_WITH_TIMEOUT(answered.load() != -1, 10000);
    second.join();
    QCOMPARE(answered.load(), 1);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), folder);

    // A start without a folder still brings the first forward.
    std::thread third([&] { answered = viewer::SendToRunningInstance(name, QString()) ? 1 : 0; });
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 10000);
    third.join();
    QCOMPARE(spy.at(1).at(0).toString(), QString());
}

void SingleInstanceTest::noInstanceMeansNoAnswer() {
    QVERIFY(!viewer::SendToRunningInstance(UniqueName("none"), QStringLiteral("/x"), 500));
}

void SingleInstanceTest::secondServerUnderTheSameNameIsRefused() {
    const QString name = UniqueName("twice");
    viewer::InstanceServer first;
    QVERIFY(first.Listen(name));
    std::atomic<int> listened{-1};
    // Listen probes the name with a blocking connect; the first must keep
    // serving meanwhile, so the second runs on its own thread.
    std::thread other([&] {
        viewer::InstanceServer second;
        listened = second.Listen(name) ? 1 : 0;
    });
    QTRY_VERIFY_WITH_TIMEOUT(listened.load() != -1, 10000);
    other.join();
    QCOMPARE(listened.load(), 0);
}

void SingleInstanceTest::socketLeftByACrashIsTakenOver() {
    const QString name = UniqueName("stale");
    const QByteArray path = QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + name);
    // A bound socket file nobody listens on, as a killed viewer leaves it.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    qstrncpy(addr.sun_path, path.constData(), sizeof addr.sun_path);
    QCOMPARE(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
    QVERIFY(QFile::exists(QString::fromLocal8Bit(path)));

    viewer::InstanceServer server;
    QVERIFY(server.Listen(name));
    QSignalSpy spy(&server, &viewer::InstanceServer::activationRequested);
    std::thread second([&] { viewer::SendToRunningInstance(name, QStringLiteral("/a")); });
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    second.join();
}

void SingleInstanceTest::socketLivesInAFolderOnlyTheUserReaches() {
    const QFileInfo socket(viewer::InstanceSocketPath());
    QCOMPARE(socket.fileName(), QStringLiteral("ArcLog"));
    const QFileInfo folder(socket.absolutePath());
    QVERIFY(folder.isDir());
    QCOMPARE(folder.ownerId(), static_cast<uint>(getuid()));
    QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                     QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
             QFile::Permissions());
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
