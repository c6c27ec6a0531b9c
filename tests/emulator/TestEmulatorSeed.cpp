// Seeding from JSON, and the standalone binary the local sandbox runs.
#include "EmulatorHttp.h"
#include "GitHubEmulator.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString kSeedToken = QStringLiteral("ghu_sandboxAveryToken000000000000000000");
const QString kSeedFile = QStringLiteral(KEELMARK_EMULATOR_SEED_EXAMPLE);
} // namespace

class TestEmulatorSeed : public QObject {
    Q_OBJECT

private slots:
    void exampleSeedDescribesTheSandbox() {
        QFile file(kSeedFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        GitHubEmulator emu;
        QString error;
        QVERIFY2(emu.loadSeed(QJsonDocument::fromJson(file.readAll()).object(), &error),
                 qPrintable(error));
        QVERIFY(emu.start());
        const EmulatorHttp api(emu.apiUrl(), kSeedToken);
        // Two administered organisations (one on a plan refusing protection of
        // private repositories) and one where the user is a plain member.
        QStringList roles;
        for (const QString org : {"northwind", "tinyshop", "bigcorp"})
            roles << api.get("/orgs/" + org + "/memberships/avery").object()["role"].toString();
        QCOMPARE(roles, QStringList({"admin", "admin", "member"}));
        QCOMPARE(emu.fileOnMain("bigcorp", "handbook", "docs/README.md").value_or(""),
                 QByteArray("# Handbook\n"));
        QVERIFY(emu.createRepoDirect("tinyshop", "ops"));
        QCOMPARE(api.get("/repos/tinyshop/ops/branches/main/protection").status, 403);
    }

    void malformedSeeds_data() {
        QTest::addColumn<QByteArray>("seed");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown role")
            << QByteArray(R"({"orgs":[{"login":"o","members":{"a":"owner"}}]})") << "role 'owner'";
        QTest::newRow("repository twice")
            << QByteArray(R"({"orgs":[{"login":"o","repos":[{"name":"r"},{"name":"R"}]}]})")
            << "cannot be created";
    }

    void malformedSeeds() {
        QFETCH(QByteArray, seed);
        QFETCH(QString, message);
        GitHubEmulator emu;
        QString error;
        QVERIFY(!emu.loadSeed(QJsonDocument::fromJson(seed).object(), &error));
        QVERIFY2(error.contains(message), qPrintable(error));
    }

    void binaryPrintsAddressesAndServes() {
        QProcess process;
        process.start(KEELMARK_EMULATOR_BINARY, {"--seed", kSeedFile, "--auto-approve"});
        QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 20000);
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        const auto match =
            QRegularExpression(R"(^api=(http://127\.0\.0\.1:\d+) web=(http://127\.0\.0\.1:\d+)$)")
                .match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));

        QCOMPARE(EmulatorHttp(QUrl(match.captured(1)), kSeedToken).get("/user").status, 200);
        const HttpResult authorize = EmulatorHttp(QUrl(match.captured(2)))
                                         .get("/login/oauth/authorize?client_id=Iv1.keelmark"
                                              "&redirect_uri=http://127.0.0.1:9/cb&state=s");
        QCOMPARE(authorize.status, 302);
        QVERIFY(authorize.header("Location").contains("code="));

        process.terminate();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);

        // A seed that is not JSON stops it with a message.
        QTemporaryDir dir;
        QFile seed(dir.filePath("seed.json"));
        QVERIFY(seed.open(QIODevice::WriteOnly) && seed.write("{ not json") > 0);
        seed.close();
        process.start(KEELMARK_EMULATOR_BINARY, {"--seed", seed.fileName()});
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardError().contains("bad seed file"));
    }
};

QTEST_GUILESS_MAIN(TestEmulatorSeed)
#include "TestEmulatorSeed.moc"
