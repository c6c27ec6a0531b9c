#include "KeychainService.h"

#include "AsyncTest.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char *noStoreFlag = "--no-store-child";
constexpr const char *silentStoreFlag = "--silent-store-child";

// Each test uses its own key: the session keyring lives for the whole run.
QString freshKey() {
    return QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Counts the store's items for (service, key) from outside the process.
int itemCount(const QString &service, const QString &key) {
    QProcess tool;
    tool.start("secret-tool", {"search", "--all", "--unlock", "server", service, "user", key});
    if (!tool.waitForFinished(30'000))
        return -1;
    const QByteArray out = tool.readAllStandardOutput() + tool.readAllStandardError();
    return int(out.count("\nlabel = ") + (out.startsWith("label = ") ? 1 : 0));
}

// The child half of noSecretServiceReachable: runs against a bus address that
// leads nowhere and prints what the two operations gave.
int runWithoutStore(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const auto loaded = AsyncTest::waitFor(KeychainService::load(QStringLiteral("github-oauth")),
                                           std::chrono::seconds(30));
    const bool saved = AsyncTest::waitFor(
        KeychainService::save(QStringLiteral("github-oauth"), "secret"), std::chrono::seconds(30));
    std::printf("load=%s save=%s\n", loaded ? "value" : "absent", saved ? "true" : "false");
    return 0;
}

// A Secret Service that takes every call and answers it only after the
// client's own time-out, the way a store stuck behind an unlock prompt does.
class SilentSecretService : public QDBusVirtualObject {
public:
    explicit SilentSecretService(QDBusConnection bus)
        : m_bus(bus) {}

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override {
        ++m_pending;
        QTimer::singleShot(std::chrono::seconds(12), this, [this, message] {
            m_bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                QStringLiteral("too late")));
            --m_pending;
        });
        return true;
    }

    int pending() const { return m_pending; }

private:
    QDBusConnection m_bus;
    int m_pending = 0;
};

// The child half of storeThatNeverAnswers: both operations must give up on
// their own, and the answers that arrive afterwards must land harmlessly.
int runWithSilentStore(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    SilentSecretService service(bus);
    if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &service,
                                   QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.secrets"))) {
        std::fprintf(stderr, "cannot serve on the bus: %s\n",
                     qPrintable(bus.lastError().message()));
        return 3;
    }

    const auto loaded = AsyncTest::waitFor(KeychainService::load(QStringLiteral("github-oauth")),
                                           std::chrono::seconds(60));
    const bool saved = AsyncTest::waitFor(
        KeychainService::save(QStringLiteral("github-oauth"), "secret"), std::chrono::seconds(60));
    std::printf("load=%s save=%s\n", loaded ? "value" : "absent", saved ? "true" : "false");
    std::fflush(stdout);

    // Let the late answers reach the abandoned jobs before the process ends.
    const QDeadlineTimer deadline(std::chrono::seconds(60));
    while (service.pending() > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return service.pending() == 0 ? 0 : 4;
}

QProcessEnvironment childEnvironment(const QString &busAddress) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    return env;
}

} // namespace

class TestKeychainService : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable("secret-tool").isEmpty())
            QFAIL("secret-tool missing: run scripts/install-deps.sh");
        // A first round trip tells a missing test session apart from a bug.
        const QString key = freshKey();
        if (!AsyncTest::waitFor(KeychainService::save(key, "probe")))
            QFAIL("no writable Secret Service: run through scripts/with-test-session.sh");
    }

    void absentKeyLoadsAsNothing() {
        QCOMPARE(AsyncTest::waitFor(KeychainService::load(freshKey())), std::nullopt);
    }

    void roundTrip_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("token") << QStringLiteral("gho_16C7e42F292c6912E7710c838347Ae178B4a");
        QTest::newRow("non-ASCII") << QString::fromUtf8("pässwörd-日本語-😀");
        QTest::newRow("empty") << QString();
        QTest::newRow("long") << QString(4096, QLatin1Char('k'));
    }

    void roundTrip() {
        QFETCH(QString, value);
        const QString key = freshKey();
        QVERIFY(AsyncTest::waitFor(KeychainService::save(key, value)));
        QCOMPARE(AsyncTest::waitFor(KeychainService::load(key)), std::optional<QString>(value));
    }

    void overwriteKeepsOneItem() {
        const QString key = freshKey();
        QVERIFY(AsyncTest::waitFor(KeychainService::save(key, "first")));
        QVERIFY(AsyncTest::waitFor(KeychainService::save(key, "second")));
        QCOMPARE(AsyncTest::waitFor(KeychainService::load(key)), std::optional<QString>("second"));
        QCOMPARE(itemCount(KeychainService::serviceName, key), 1);
    }

    void otherServicesAreUntouched() {
        const QString key = freshKey();
        const QString other = QStringLiteral("io.keelmark.other");
        QVERIFY(AsyncTest::waitFor(KeychainService::save(key, "theirs", other)));
        QCOMPARE(AsyncTest::waitFor(KeychainService::load(key)), std::nullopt);
        QVERIFY(AsyncTest::waitFor(KeychainService::save(key, "ours")));
        QCOMPARE(AsyncTest::waitFor(KeychainService::load(key, other)),
                 std::optional<QString>("theirs"));
        QCOMPARE(AsyncTest::waitFor(KeychainService::load(key)), std::optional<QString>("ours"));
        QCOMPARE(itemCount(other, key), 1);
    }

    void noSecretServiceReachable() {
        QTemporaryDir dir;
        QProcess child;
        child.setProcessEnvironment(childEnvironment("unix:path=" + dir.filePath("no-bus")));
        child.start(QCoreApplication::applicationFilePath(), {noStoreFlag});
        QVERIFY(child.waitForFinished(90'000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(child.readAllStandardOutput(), QByteArray("load=absent save=false\n"));
        // The store's error is reported, but once per process.
        const QByteArray errors = child.readAllStandardError();
        QCOMPARE(errors.count("credential store unavailable"), 1);
    }

    void storeThatNeverAnswers() {
        // A bus of our own with nothing that could be activated on it, so
        // the silent service is the only Secret Service there is.
        QTemporaryDir dir;
        QFile config(dir.filePath("bus.conf"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                                    "Configuration 1.0//EN\" "
                                    "\"http://www.freedesktop.org/standards/dbus/1.0/"
                                    "busconfig.dtd\">\n<busconfig><type>session</type>"
                                    "<listen>unix:dir=%1</listen><policy context=\"default\">"
                                    "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                                    "<allow own=\"*\"/>"
                                    "</policy></busconfig>\n")
                         .arg(dir.path())
                         .toUtf8());
        config.close();
        QProcess daemon;
        daemon.start("dbus-daemon",
                     {"--nofork", "--print-address=1", "--config-file=" + config.fileName()});
        QVERIFY(daemon.waitForStarted());
        auto stopDaemon = qScopeGuard([&] {
            daemon.kill();
            daemon.waitForFinished();
        });
        while (!daemon.canReadLine())
            QVERIFY(daemon.waitForReadyRead(30'000));
        const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
        QVERIFY(!address.isEmpty());

        QProcess child;
        child.setProcessEnvironment(childEnvironment(address));
        child.start(QCoreApplication::applicationFilePath(), {silentStoreFlag});
        QVERIFY(child.waitForFinished(150'000));
        const QByteArray errors = child.readAllStandardError();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit, errors.constData());
        QVERIFY2(child.exitCode() == 0, errors.constData());
        QCOMPARE(child.readAllStandardOutput(), QByteArray("load=absent save=false\n"));
        QCOMPARE(errors.count("credential store unavailable"), 1);
    }
};

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], noStoreFlag) == 0)
        return runWithoutStore(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], silentStoreFlag) == 0)
        return runWithSilentStore(argc, argv);
    QCoreApplication app(argc, argv);
    TestKeychainService test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestKeychainService.moc"
