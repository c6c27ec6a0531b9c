// Seeding from JSON, and the standalone binary the local sandbox runs.
#include "EmulatorHttp.h"
#include "GitHubEmulator.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

QJsonObject exampleSeed() {
    QFile file(QStringLiteral(KEELMARK_EMULATOR_SEED_EXAMPLE));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

const QString kSeedToken = QStringLiteral("ghu_sandboxAveryToken000000000000000000");

} // namespace

class TestEmulatorSeed : public QObject {
    Q_OBJECT

private slots:
    void exampleSeedDescribesTheSandbox();
    void malformedSeeds_data();
    void malformedSeeds();
    void binaryPrintsAddressesAndServes();
    void binaryRejectsABadSeed();
};

void TestEmulatorSeed::exampleSeedDescribesTheSandbox() {
    GitHubEmulator emu;
    QString error;
    QVERIFY2(emu.loadSeed(exampleSeed(), &error), qPrintable(error));
    QVERIFY(emu.start());
    EmulatorHttp api(emu.apiUrl());
    api.setToken(kSeedToken);
    QCOMPARE(api.get("/user").object()["login"].toString(), QString("avery"));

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
    QCOMPARE(emu.oauthApp().clientId, QString("Iv1.keelmark"));
}

void TestEmulatorSeed::malformedSeeds_data() {
    QTest::addColumn<QByteArray>("seed");
    QTest::addColumn<QString>("message");
    QTest::newRow("user without login") << QByteArray(R"({"users":[{"name":"x"}]})") << "no login";
    QTest::newRow("unknown role") << QByteArray(
                                         R"({"orgs":[{"login":"o","members":{"a":"owner"}}]})")
                                  << "role 'owner'";
    QTest::newRow("repository twice")
        << QByteArray(R"({"orgs":[{"login":"o","repos":[{"name":"r"},{"name":"R"}]}]})")
        << "cannot be created";
    QTest::newRow("token without text")
        << QByteArray(R"({"users":[{"login":"a","tokens":[{"appUserToken":true}]}]})") << "no text";
}

void TestEmulatorSeed::malformedSeeds() {
    QFETCH(QByteArray, seed);
    QFETCH(QString, message);
    GitHubEmulator emu;
    QString error;
    QVERIFY(!emu.loadSeed(QJsonDocument::fromJson(seed).object(), &error));
    QVERIFY2(error.contains(message), qPrintable(error));
}

void TestEmulatorSeed::binaryPrintsAddressesAndServes() {
    QProcess process;
    process.start(QStringLiteral(KEELMARK_EMULATOR_BINARY),
                  {"--seed", QStringLiteral(KEELMARK_EMULATOR_SEED_EXAMPLE), "--auto-approve"});
    QVERIFY(process.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 20000);
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    const auto match =
        QRegularExpression(R"(^api=(http://127\.0\.0\.1:\d+) web=(http://127\.0\.0\.1:\d+)$)")
            .match(line);
    QVERIFY2(match.hasMatch(), qPrintable(line));

    EmulatorHttp api{QUrl(match.captured(1))};
    api.setToken(kSeedToken);
    QCOMPARE(api.get("/user").status, 200);
    EmulatorHttp web{QUrl(match.captured(2))};
    const HttpResult authorize = web.get(
        "/login/oauth/authorize?client_id=Iv1.keelmark&redirect_uri=http://127.0.0.1:9/cb&state=s");
    QCOMPARE(authorize.status, 302);
    QVERIFY(authorize.header("Location").contains("code="));

    process.terminate();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

void TestEmulatorSeed::binaryRejectsABadSeed() {
    QTemporaryDir dir;
    QFile seed(dir.filePath("seed.json"));
    QVERIFY(seed.open(QIODevice::WriteOnly));
    seed.write("{ not json");
    seed.close();
    QProcess process;
    process.start(QStringLiteral(KEELMARK_EMULATOR_BINARY), {"--seed", seed.fileName()});
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardError().contains("bad seed file"));
}

QTEST_GUILESS_MAIN(TestEmulatorSeed)
#include "TestEmulatorSeed.moc"
