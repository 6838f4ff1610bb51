#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dashboard_ui/platform.h"
#include "viewer_instance/single_instance.h"

namespace {

// A name of this test run only; ctest runs tests in parallel and a real
// viewer may be running.
QString UniqueName(const char* what) {
    return QStringLiteral("ArcLog-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(what);
}

// A client on a raw socket, doing what a well-behaved one would not.
int ConnectRaw(const QString& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    qstrncpy(addr.sun_path, QFile::encodeName(path).constData(), sizeof addr.sun_path);
    // A client that never hears back must not hang the test.
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// What the server sent until it closed the connection; "timeout" when it
// kept it open for ten seconds.
std::string ReadToEnd(int fd) {
    std::string got;
    char buffer[256];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            got.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return "timeout";
        return got;  // closed (or reset)
    }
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
    void misbehavingClientsAreDropped();
    void dashboardButtonReachesTheViewer();
    void socketNameTellsTheDisplay();
    void eachDisplayHasItsOwnViewer();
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
    QVERIFY(socket.fileName().startsWith(QStringLiteral("ArcLog")));
    const QFileInfo folder(socket.absolutePath());
    QVERIFY(folder.isDir());
    QCOMPARE(folder.ownerId(), static_cast<uint>(getuid()));
    QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                     QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
             QFile::Permissions());
}

// Clients that stall or send more than one request may hold are cut off;
// the server keeps serving the others meanwhile.
void SingleInstanceTest::misbehavingClientsAreDropped() {
    const QString name = UniqueName("rude");
    viewer::InstanceServer server;
    QVERIFY(server.Listen(name));
    QSignalSpy spy(&server, &viewer::InstanceServer::activationRequested);
    const QString path = server.FullServerName();
    const std::string huge(viewer::kMaxRequestBytes + 100, 'a');

    struct Client {
        const char* what;
        std::vector<std::string> parts;  // sent 200 ms apart
        std::string answer;              // what the server sends before closing
    };
    std::vector<Client> clients = {
        {"silent", {}, ""},
        {"endless line", {huge}, ""},
        {"line longer than a request", {huge + "\n"}, ""},
        {"slow but whole", {"/tmp/sl", "ow\n"}, "ok\n"},
    };
    std::vector<std::string> got(clients.size());
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < clients.size(); ++i) {
        threads.emplace_back([&, i] {
            const int fd = ConnectRaw(path);
            if (fd < 0) {
                got[i] = "no connection";
            } else {
                for (const std::string& part : clients[i].parts) {
                    if (!SendAll(fd, part)) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
                got[i] = ReadToEnd(fd);
                close(fd);
            }
            ++finished;
        });
    }
    // A well-behaved start is answered while the others hang on.
    std::atomic<int> answered{-1};
    std::thread good([&] { answered = viewer::SendToRunningInstance(name, "/tmp/good") ? 1 : 0; });
    QTRY_VERIFY_WITH_TIMEOUT(
        finished.load() == static_cast<int>(clients.size()) && answered.load() != -1, 20000);
    for (auto& t : threads) t.join();
    good.join();
    for (size_t i = 0; i < clients.size(); ++i) {
        QVERIFY2(got[i] == clients[i].answer, clients[i].what);
    }
    QCOMPARE(answered.load(), 1);
    QStringList folders;
    for (const auto& call : spy) folders << call.at(0).toString();
    folders.sort();
    QCOMPARE(folders, QStringList({"/tmp/good", "/tmp/slow"}));

    // A folder too long for one request is not sent at all.
    std::thread tooLong([&] {
        answered =
            viewer::SendToRunningInstance(name, QString(viewer::kMaxRequestBytes, 'x')) ? 1 : 0;
    });
    tooLong.join();
    QCOMPARE(answered.load(), 0);
    QCOMPARE(spy.count(), 2);
}

// The dashboard's viewer button asks the running viewer the same way.
void SingleInstanceTest::dashboardButtonReachesTheViewer() {
    const QString name = UniqueName("panel");
    viewer::InstanceServer server;
    QVERIFY(server.Listen(name));
    QSignalSpy spy(&server, &viewer::InstanceServer::activationRequested);
    std::atomic<int> raised{-1};
    std::thread panel([&] {
        dashboard::DesktopPlatform platform(server.FullServerName());
        raised = platform.RaiseViewer(QStringLiteral("/srv/Архив/")) ? 1 : 0;
    });
    QTRY_VERIFY_WITH_TIMEOUT(raised.load() != -1, 10000);
    panel.join();
    QCOMPARE(raised.load(), 1);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("/srv/Архив/"));

    dashboard::DesktopPlatform nobody(QDir::tempPath() + QLatin1Char('/') + UniqueName("none"));
    QVERIFY(!nobody.RaiseViewer(QStringLiteral("/srv")));
}

// One name per display: screens of one X display share it, every other
// display (another X display, a Wayland socket, a name that only differs in
// bytes a file name cannot hold) gets its own.
void SingleInstanceTest::socketNameTellsTheDisplay() {
    struct Case {
        const char* wayland;
        const char* x11;
        const char* name;
    };
    const Case cases[] = {
        {"", "", "ArcLog"},
        {"", ":0", "ArcLog-_3a0"},
        {"", ":0.0", "ArcLog-_3a0"},
        {"", ":0.1", "ArcLog-_3a0"},
        {"", ":1", "ArcLog-_3a1"},
        {"", ":10", "ArcLog-_3a10"},
        {"", "localhost:10.0", "ArcLog-localhost_3a10"},
        {"", "host.example:2", "ArcLog-host.example_3a2"},
        {"", "/tmp/launch-x/org.x:0", "ArcLog-_2ftmp_2flaunch-x_2forg.x_3a0"},
        {"wayland-0", ":0", "ArcLog-wayland-0"},
        {"wayland-1", "", "ArcLog-wayland-1"},
        {"a_b", "", "ArcLog-a_5fb"},
        {"a/b", "", "ArcLog-a_2fb"},
    };
    for (const Case& c : cases) {
        QCOMPARE(viewer::InstanceSocketName(c.wayland, c.x11), QString::fromLatin1(c.name));
    }
}

// Two sessions of the user on two displays: each start finds the viewer of
// its own display, and the second display's first start is not refused as a
// second viewer.
void SingleInstanceTest::eachDisplayHasItsOwnViewer() {
    const QByteArray keptX = qgetenv("DISPLAY");
    const QByteArray keptWayland = qgetenv("WAYLAND_DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    const auto pathOn = [](const char* display) {
        qputenv("DISPLAY", display);
        return viewer::InstanceSocketPath();
    };
    // Displays of this test run only.
    const QByteArray first = ":" + QByteArray::number(QCoreApplication::applicationPid());
    const QByteArray second = first + "1";
    const QString firstPath = pathOn(first.constData());
    const QString secondPath = pathOn(second.constData());
    const QString firstScreen1 = pathOn((first + ".1").constData());
    qputenv("DISPLAY", keptX);
    if (!keptWayland.isEmpty()) qputenv("WAYLAND_DISPLAY", keptWayland);
    QCOMPARE(QFileInfo(firstPath).absolutePath(), QFileInfo(secondPath).absolutePath());
    QVERIFY(firstPath != secondPath);
    QCOMPARE(firstScreen1, firstPath);

    viewer::InstanceServer one;
    QVERIFY(one.Listen(firstPath));
    viewer::InstanceServer two;
    QVERIFY(two.Listen(secondPath));
    QSignalSpy spyOne(&one, &viewer::InstanceServer::activationRequested);
    QSignalSpy spyTwo(&two, &viewer::InstanceServer::activationRequested);
    std::atomic<int> answered{-1};
    std::thread start([&] {
        answered = viewer::SendToRunningInstance(secondPath, QStringLiteral("/b")) ? 1 : 0;
    });
    QTRY_VERIFY_WITH_TIMEOUT(answered.load() != -1, 10000);
    start.join();
    QCOMPARE(answered.load(), 1);
    QCOMPARE(spyTwo.count(), 1);
    QCOMPARE(spyTwo.at(0).at(0).toString(), QStringLiteral("/b"));
    QCOMPARE(spyOne.count(), 0);
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
