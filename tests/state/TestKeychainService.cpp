#include "KeychainService.h"

#include "AsyncTest.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char *noStoreFlag = "--no-store-child";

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
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.filePath("no-bus"));
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {noStoreFlag});
        QVERIFY(child.waitForFinished(90'000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(child.readAllStandardOutput(), QByteArray("load=absent save=false\n"));
        // The store's error is reported, but once per process.
        const QByteArray errors = child.readAllStandardError();
        QCOMPARE(errors.count("credential store unavailable"), 1);
    }
};

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], noStoreFlag) == 0)
        return runWithoutStore(argc, argv);
    QCoreApplication app(argc, argv);
    TestKeychainService test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestKeychainService.moc"
