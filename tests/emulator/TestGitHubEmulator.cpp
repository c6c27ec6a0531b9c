// The emulator checked against GitHub's documented behaviour with a plain
// HTTP client, and its git objects against git itself.
#include "EmulatorHttp.h"
#include "GitHubEmulator.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using Fault = GitHubEmulator::Fault;

namespace {

const QString kSeedToken = QStringLiteral("ghu_sandboxAveryToken000000000000000000");
const QString kSeedFile = QStringLiteral(KEELMARK_EMULATOR_SEED_EXAMPLE);
const QString kCallback = QStringLiteral("http://127.0.0.1:9/v1/github/callback");
const QString kState = QStringLiteral("4F1C2A3B-0000-4000-8000-1234567890AB");
const QString kVerifier = QStringLiteral("a-verifier-of-enough-length-0123456789-abcdefghij");
using Params = QList<QPair<QString, QString>>;

QString challengeFor(const QString &verifier) {
    return QString::fromLatin1(
        QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The id the authorisation page's form posts back.
QString requestIdOf(const HttpResult &page) {
    static const QRegularExpression id(QStringLiteral("name=\"request\" value=\"([^\"]+)\""));
    return id.match(QString::fromUtf8(page.body)).captured(1);
}

QUrlQuery queryOf(const HttpResult &redirect) {
    return QUrlQuery(QUrl::fromEncoded(redirect.header("Location")));
}

// The value at a slash-separated path in a JSON body as text; a "#" step
// gives the size of the array reached.
QString pick(const QByteArray &body, const QString &path) {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    QJsonValue v = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    for (const QString &step : path.split('/', Qt::SkipEmptyParts)) {
        if (step == "#")
            return QString::number(v.toArray().size());
        bool index = false;
        const int i = step.toInt(&index);
        v = index ? v.toArray().at(i) : v.toObject().value(step);
    }
    if (v.isBool())
        return v.toBool() ? "true" : "false";
    if (v.isDouble())
        return QString::number(v.toInteger());
    if (v.isNull())
        return "null";
    return v.isUndefined() ? "undefined" : v.toString();
}

} // namespace

class TestGitHubEmulator : public QObject {
    Q_OBJECT

    std::unique_ptr<GitHubEmulator> m_emu;
    std::unique_ptr<EmulatorHttp> m_http; // avery: owner of northwind
    std::unique_ptr<EmulatorHttp> m_web;
    QTemporaryDir m_dir; // a git repository to compare object ids with
    const QString p = QStringLiteral("/repos/northwind/ops");

    EmulatorHttp as(const QString &login) const {
        return EmulatorHttp(m_emu->apiUrl(), m_emu->issueToken(login));
    }
    QString head() const { return m_emu->mainHeadSha("northwind", "ops"); }
    HttpResult moveMain(const QJsonValue &sha, bool force) const {
        return m_http->patch(p + "/git/refs/heads/main", {{"sha", sha}, {"force", force}});
    }

    HttpResult authorizePage(const QString &challenge = {}) const {
        QString query = "client_id=Iv1.testclient&redirect_uri=" + kCallback + "&state=" + kState;
        if (!challenge.isEmpty())
            query += "&code_challenge=" + challenge + "&code_challenge_method=S256";
        return m_web->get("/login/oauth/authorize?" + query);
    }
    // Shows the page, then presses Approve the way the page's form does.
    QString approve(const QString &challenge = {}) const {
        const HttpResult r = m_web->send(
            "POST", "/login/oauth/authorize",
            "request=" + requestIdOf(authorizePage(challenge)).toUtf8() + "&authorize=1",
            {{"Content-Type", "application/x-www-form-urlencoded"}});
        return queryOf(r).queryItemValue("code");
    }
    HttpResult exchange(Params params) const {
        params.prepend({"client_secret", "s3cret"});
        params.prepend({"client_id", "Iv1.testclient"});
        QUrlQuery form;
        for (const auto &[key, value] : params)
            form.addQueryItem(key, QString::fromUtf8(QUrl::toPercentEncoding(value)));
        return m_web->send("POST", "/login/oauth/access_token",
                           form.toString(QUrl::FullyEncoded).toUtf8(),
                           {{"Content-Type", "application/x-www-form-urlencoded"},
                            {"Accept", "application/json"}});
    }
    QJsonObject refresh(const QString &token) const {
        return exchange({{"grant_type", "refresh_token"}, {"refresh_token", token}}).object();
    }

    // git's trimmed output, or an empty text when git is missing or fails.
    QString git(const QStringList &args, const QByteArray &input = {},
                const QStringList &env = {}) const {
        QProcess git;
        git.setWorkingDirectory(m_dir.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString &setting : env)
            environment.insert(setting.section('=', 0, 0), setting.section('=', 1));
        git.setProcessEnvironment(environment);
        git.start("git", args);
        git.write(input);
        git.closeWriteChannel();
        if (!git.waitForFinished(30000) || git.exitCode() != 0)
            return {};
        return QString::fromUtf8(git.readAllStandardOutput()).trimmed();
    }
    QByteArray blob(const QByteArray &content) const {
        return git({"hash-object", "-w", "--stdin"}, content).toUtf8();
    }

private slots:
    void initTestCase() { git({"init", "-q", "."}); }

    void init() {
        m_emu = std::make_unique<GitHubEmulator>();
        QVERIFY(m_emu->start());
        m_emu->addOrg("northwind");
        m_emu->addOrg("tinyshop", {.refusesPrivateProtection = true});
        m_emu->addOrg("noapp", {.appInstalled = false});
        m_emu->setMembership("northwind", "avery", "admin");
        m_emu->setMembership("northwind", "blake", "member");
        m_emu->setMembership("tinyshop", "avery", "admin");
        m_emu->setMembership("noapp", "avery", "admin");
        m_emu->addUser("casey"); // in no organisation
        m_http = std::make_unique<EmulatorHttp>(m_emu->apiUrl(), m_emu->issueToken("avery"));
        m_emu->setOAuthApp(
            {.clientId = "Iv1.testclient", .clientSecret = "s3cret", .callbackUrls = {kCallback}});
        m_emu->setAuthorizingUser("avery");
        m_web = std::make_unique<EmulatorHttp>(m_emu->webUrl());
    }

    void cleanup() {
        m_web.reset();
        m_http.reset();
        m_emu.reset();
    }

    void authentication_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("bearer") << "bearer" << 200 << "";
        QTest::newRow("none") << "none" << 401 << "Requires authentication";
        QTest::newRow("unknown") << "unknown" << 401 << "Bad credentials";
        QTest::newRow("expired") << "expired" << 401 << "Bad credentials";
        QTest::newRow("API version") << "version" << 400 << "\"v3\", is not a supported version";
    }

    void authentication() {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QString, message);
        QString token = m_emu->issueToken("avery");
        if (kind == "expired")
            m_emu->expireToken(token);
        Headers headers{
            {"Authorization", "Bearer " + (kind == "unknown" ? "ghu_x" : token.toUtf8())}};
        if (kind == "none")
            headers.clear();
        if (kind == "version")
            headers.append(qMakePair(QByteArray("X-GitHub-Api-Version"), QByteArray("v3")));
        const HttpResult r = EmulatorHttp(m_emu->apiUrl()).send("GET", "/user", {}, headers);
        QCOMPARE(r.status, status);
        QVERIFY(!r.header("x-ratelimit-remaining").isEmpty());
        if (status == 200) {
            QCOMPARE(r.object()["id"].toInteger(), *m_emu->userId("avery"));
            return;
        }
        QVERIFY2(r.message().contains(message), qPrintable(r.message()));
        QCOMPARE(r.object()["status"].toString(), QString::number(status));
        QVERIFY(r.object()["documentation_url"].toString().startsWith("https://docs.github.com/"));
    }

    void installationsAndOrgsDependOnTokenKind() {
        // An App user token lists installations on member organisations that
        // have the app, on the user's own account and with no account, and
        // sees no organisations on /user/orgs.
        m_emu->installOnUser("avery");
        m_emu->installOnUser("blake");
        m_emu->addAccountlessInstallation("avery");
        QStringList accounts;
        for (const QJsonValue i :
             m_http->get("/user/installations").object()["installations"].toArray())
            accounts << i["target_type"].toString() + ' ' +
                            (i["account"].isNull() ? "null"
                                                   : i["account"]["type"].toString() + ':' +
                                                         i["account"]["login"].toString());
        QCOMPARE(accounts, QStringList({"Organization Organization:northwind",
                                        "Organization Organization:tinyshop", "User User:avery",
                                        "Enterprise null"}));
        QCOMPARE(m_http->get("/user/orgs").array().size(), 0);

        EmulatorHttp oauth(m_emu->apiUrl(), m_emu->issueToken("avery", {.appUserToken = false}));
        const HttpResult r = oauth.get("/user/installations");
        QCOMPARE(r.status, 403);
        QVERIFY(r.message().startsWith("You must authenticate with an access token authorized to "
                                       "a GitHub App"));
        QCOMPARE(oauth.get("/user/orgs").array().size(), 3);
    }

    void memberships() {
        using Case = std::tuple<QString, QString, QString>; // caller, path, role (empty: 404)
        for (const auto &[caller, path, role] :
             {Case("avery", "/orgs/northwind/memberships/blake", "member"),
              Case("avery", "/orgs/NorthWind/memberships/AVERY", "admin"),
              Case("avery", "/orgs/northwind/memberships/casey", ""),
              Case("casey", "/orgs/northwind/memberships/avery", ""),
              Case("avery", "/user/memberships/orgs/northwind", "admin"),
              Case("blake", "/user/memberships/orgs/northwind", "member"),
              Case("blake", "/user/memberships/orgs/tinyshop", ""),
              Case("casey", "/user/memberships/orgs/nowhere", "")}) {
            const HttpResult r = as(caller).get(path);
            QCOMPARE(r.status, role.isEmpty() ? 404 : 200);
            QCOMPARE(r.object()["role"].toString(), role);
            QCOMPARE(r.object()["state"].toString(), QString(role.isEmpty() ? "" : "active"));
        }
    }

    void createRepository() {
        const QString description = "northwind AI operations — governed by KeelMark";
        HttpResult r = m_http->post("/orgs/northwind/repos", {{"name", "ops"},
                                                              {"private", true},
                                                              {"auto_init", true},
                                                              {"description", description}});
        QCOMPARE(r.status, 201);
        QCOMPARE(r.object().value("permissions")["admin"].toBool(), true);
        QCOMPARE(m_emu->fileOnMain("northwind", "ops", "README.md").value_or(""),
                 "# ops\n" + description.toUtf8() + "\n");
        QVERIFY(m_emu->commitParents("northwind", "ops", head()).isEmpty());

        // Names are unique regardless of case.
        r = m_http->post("/orgs/northwind/repos", {{"name", "OPS"}});
        QCOMPARE(r.status, 422);
        QCOMPARE(r.message(), QString("Repository creation failed."));
        QCOMPARE(r.object().value("errors")[0]["message"].toString(),
                 QString("name already exists on this account"));
    }

    void emptyRepositoryRefusesGitData() {
        QCOMPARE(m_http->post("/orgs/northwind/repos", {{"name", "bare"}}).status, 201);
        const QString bare = "/repos/northwind/bare";
        for (const auto &r : {m_http->get(bare + "/git/ref/heads/main"),
                              m_http->post(bare + "/git/trees", {{"tree", QJsonArray{}}})}) {
            QCOMPARE(r.status, 409);
            QCOMPARE(r.message(), QString("Git Repository is empty."));
        }
        QCOMPARE(m_http->get(bare + "/contents/README.md").status, 404);
    }

    void contentsAreWrappedBase64() {
        QVERIFY(m_emu->createRepoDirect("northwind", "ops"));
        const QByteArray text = QByteArray("* @avery the ownership file\n").repeated(40);
        m_emu->writeFileDirect("northwind", "ops", ".github/CODEOWNERS", text);
        const QJsonObject o = m_http->get(p + "/contents/.github/CODEOWNERS").object();
        const QByteArray content = o["content"].toString().toLatin1();
        const QList<QByteArray> lines = content.split('\n');
        QVERIFY(content.endsWith('\n'));
        for (int i = 0; i < lines.size() - 2; ++i)
            QCOMPARE(lines.at(i).size(), 60);
        QCOMPARE(QByteArray::fromBase64(QByteArray(content).replace('\n', "")), text);
        // The sha is the blob's, which the git data API serves.
        QCOMPARE(m_http->get(p + "/git/blobs/" + o["sha"].toString()).status, 200);
        QCOMPARE(m_http->get(p + "/contents/.github/MISSING").status, 404);
    }

    void treesOverlayOrReplace() {
        QVERIFY(m_emu->createRepoDirect("northwind", "ops"));
        QVERIFY(!commitOnMain(*m_http, p, {blobEntry("d/a.md", "A")}).isEmpty());
        QCOMPARE(m_emu->filesOnMain("northwind", "ops"), QStringList({"README.md", "d/a.md"}));
        // sha null deletes; the emptied directory disappears.
        QJsonObject remove = blobEntry("d/a.md", "");
        remove.remove("content");
        remove["sha"] = QJsonValue::Null;
        QVERIFY(!commitOnMain(*m_http, p, {remove}).isEmpty());
        QCOMPARE(m_emu->filesOnMain("northwind", "ops"), QStringList({"README.md"}));
        QVERIFY(!commitOnMain(*m_http, p, {blobEntry("only.md", "O")}, false).isEmpty());
        QCOMPARE(m_emu->filesOnMain("northwind", "ops"), QStringList({"only.md"}));
    }

    void treeValidation() {
        QVERIFY(m_emu->createRepoDirect("northwind", "ops"));
        using Case = std::tuple<QString, QString, QString>; // key, value, message
        for (const auto &[key, value, message] :
             {Case("sha", QString(40, 'a'), "Request contained both"),
              Case("path", "../etc/passwd", "malformed path component"),
              Case("", "", "base_tree is not a valid tree")}) { // a commit given as the tree
            QJsonObject entry = blobEntry("a.md", "x");
            QJsonObject body;
            if (key.isEmpty())
                body["base_tree"] = head();
            else
                entry[key] = value;
            body["tree"] = QJsonArray{entry};
            const HttpResult r = m_http->post(p + "/git/trees", body);
            QCOMPARE(r.status, 422);
            QVERIFY2(r.message().contains(message), qPrintable(r.message()));
        }
    }

    void refUpdates() {
        QVERIFY(m_emu->createRepoDirect("northwind", "ops"));
        const QString root = head();
        const QString second = commitOnMain(*m_http, p, {blobEntry("a.md", "A")});
        QCOMPARE(m_emu->commitParents("northwind", "ops", second), QStringList{root});

        HttpResult r = moveMain(root, false);
        QCOMPARE(r.status, 422);
        QCOMPARE(r.message(), QString("Update is not a fast forward"));
        QCOMPARE(head(), second);
        r = moveMain(root, true);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.object().value("object")["sha"].toString(), root);
    }

    void protectedMainRefusesUpdates() {
        QVERIFY(m_emu->createRepoDirect("northwind", "ops"));
        QCOMPARE(m_http->put(p + "/branches/main/protection", protectionRules()).status, 200);
        const QString before = head();
        const HttpResult c =
            m_http->post(p + "/git/commits", {{"message", "m"},
                                              {"tree", m_emu->mainTreeSha("northwind", "ops")},
                                              {"parents", QJsonArray{before}}});
        QCOMPARE(c.status, 201);
        for (bool force : {false, true}) {
            const HttpResult r = moveMain(c.object()["sha"], force);
            QCOMPARE(r.status, 422);
            QCOMPARE(r.message(), QString("Changes must be made through a pull request."));
        }
        QCOMPARE(head(), before);
    }

    void collaboratorsPaginate() {
        QVERIFY(m_emu->createRepoDirect("northwind", "ops"));
        for (int i = 0; i < 72; ++i)
            m_emu->addCollaborator("northwind", "ops", QString("user%1").arg(i), "write");
        const int total = 74; // avery (owner) and blake (member with read) on top
        QCOMPARE(m_http->get(p + "/collaborators").array().size(), 30);
        HttpResult r = m_http->get(p + "/collaborators?per_page=500");
        QCOMPARE(r.array().size(), total); // capped at 100, which holds them all

        // Follow rel="next" verbatim until it is gone.
        static const QRegularExpression nextLink(R"(<([^>]+)>; rel="next")");
        QUrl next = m_http->url(p + "/collaborators?per_page=20");
        QSet<QString> seen;
        int pages = 0;
        for (; !next.isEmpty() && pages < 10; ++pages) {
            r = EmulatorHttp::wait(m_http->start("GET", next));
            for (const QJsonValue c : r.array())
                seen.insert(c["login"].toString());
            const QString links = QString::fromUtf8(r.header("Link"));
            if (pages == 0)
                QVERIFY2(
                    links.contains(QString("/repositories/%1/collaborators?per_page=20&page=4>; "
                                           "rel=\"last\"")
                                       .arg(*m_emu->repoId("northwind", "ops"))),
                    qPrintable(links));
            next = QUrl(nextLink.match(links).captured(1));
        }
        QCOMPARE(pages, 4);
        QCOMPARE(seen.size(), total);
    }

    void collaboratorPermissions() {
        QVERIFY(m_emu->createRepoDirect("northwind", "ops"));
        m_emu->addCollaborator("northwind", "ops", "casey", "triage");
        m_emu->addTeamGrant("northwind", "platform", {"blake"}, "ops", "admin");
        // login, role and the five permission flags from admin down to pull:
        // the flags are the base role, role_name counts the team's grant.
        QStringList seen;
        for (const QJsonValue c : m_http->get(p + "/collaborators").array()) {
            QString flags;
            for (const char *level : {"admin", "maintain", "push", "triage", "pull"})
                flags += c["permissions"][level].toBool() ? '1' : '0';
            seen << c["login"].toString() + ' ' + c["role_name"].toString() + ' ' + flags;
        }
        QCOMPARE(seen,
                 QStringList({"avery admin 11111", "blake admin 00001", "casey triage 00011"}));
        QCOMPARE(as("casey").get(p + "/collaborators").status, 404); // needs push access
    }

    // Every answer carries a Date; successful GETs carry an ETag; one
    // trailing slash is ignored under git/refs/ and contents/ only.
    void headersAndTrailingSlashes_data() {
        QTest::addColumn<bool>("web");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("user") << false << QByteArray("GET") << "/user" << 200;
        QTest::newRow("contents/") << false << QByteArray("GET") << p + "/contents/" << 200;
        QTest::newRow("git/refs/…/")
            << false << QByteArray("GET") << p + "/git/refs/heads/main/" << 200;
        QTest::newRow("collaborators/")
            << false << QByteArray("GET") << p + "/collaborators/" << 404;
        QTest::newRow("created") << false << QByteArray("POST") << "/orgs/northwind/repos" << 201;
        QTest::newRow("web page") << true << QByteArray("GET") << "/account/organizations/new"
                                  << 200;
        QTest::newRow("web refusal")
            << true << QByteArray("GET") << "/login/oauth/authorize" << 404;
    }

    void headersAndTrailingSlashes() {
        QFETCH(bool, web);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        QVERIFY(m_emu->createRepoDirect("northwind", "ops"));
        const HttpResult r =
            (web ? *m_web : *m_http)
                .send(method, path, R"({"name":"fresh"})", {{"Content-Type", "application/json"}});
        QCOMPARE(r.status, status);
        QDateTime date = QLocale::c().toDateTime(QString::fromLatin1(r.header("Date")),
                                                 "ddd, dd MMM yyyy hh:mm:ss 'GMT'");
        date.setTimeSpec(Qt::UTC);
        QVERIFY2(std::abs(date.secsTo(QDateTime::currentDateTimeUtc())) < 60,
                 r.header("Date").constData());
        QCOMPARE(!r.header("ETag").isEmpty(), !web && method == "GET" && status == 200);
    }

    // A matching If-None-Match gets 304 with no body, and is not counted.
    void conditionalGets() {
        QVERIFY(m_emu->createRepoDirect("northwind", "ops"));
        const QString path = p + "/contents/README.md";
        const HttpResult first = m_http->get(path);
        const QByteArray tag = first.header("ETag");
        QVERIFY(!tag.isEmpty());
        for (const QByteArray &match : {tag, "\"other\", " + tag, tag.mid(2), QByteArray("*")}) {
            const HttpResult again = m_http->send("GET", path, {}, {{"If-None-Match", match}});
            QCOMPARE(again.status, 304);
            QVERIFY(again.body.isEmpty());
            QCOMPARE(again.header("ETag"), tag);
            QCOMPARE(again.header("x-ratelimit-used"), first.header("x-ratelimit-used"));
        }
        m_emu->writeFileDirect("northwind", "ops", "README.md", QByteArray("changed\n"));
        const HttpResult changed = m_http->send("GET", path, {}, {{"If-None-Match", tag}});
        QCOMPARE(changed.status, 200);
        QVERIFY(changed.header("ETag") != tag);
    }

    // A renamed repository answers its old name with 301 to its permanent
    // address, for callers who may see it, until a new one takes the name.
    void renamedRepositoryAnswersItsOldName() {
        QVERIFY(m_emu->createRepoDirect("northwind", "ops"));
        QCOMPARE(as("blake").patch(p, {{"name", "platform"}}).status, 403);
        const HttpResult renamed = m_http->patch(p, {{"name", "platform"}});
        QCOMPARE(renamed.status, 200);
        QCOMPARE(renamed.object()["full_name"].toString(), QString("northwind/platform"));
        const QString permanent = m_emu->apiUrl().toString() + "/repositories/" +
                                  QString::number(*m_emu->repoId("northwind", "platform"));
        for (const QString suffix : {"", "/contents/README.md?ref=main"}) {
            const HttpResult r = m_http->get(p + suffix);
            QCOMPARE(r.status, 301);
            QCOMPARE(QString::fromUtf8(r.header("Location")), permanent + suffix);
        }
        const HttpResult moved = EmulatorHttp::wait(m_http->start("GET", QUrl(permanent)));
        QCOMPARE(moved.object()["name"].toString(), QString("platform"));
        QCOMPARE(as("casey").get(p).status, 404);
        QVERIFY(m_emu->createRepoDirect("northwind", "ops"));
        QCOMPARE(m_http->get(p).status, 200);
    }

    void protectionLifecycle() {
        QVERIFY(m_emu->createRepoDirect("northwind", "ops"));
        const QString path = p + "/branches/main/protection";
        QCOMPARE(m_http->get(path).message(), QString("Branch not protected"));

        const QJsonObject shape = m_http->put(path, protectionRules()).object();
        QCOMPARE(m_emu->protectionOf("northwind", "ops"), std::optional(protectionRules()));
        QVERIFY(shape["url"].toString().endsWith(path));
        QCOMPARE(shape["enforce_admins"]["enabled"].toBool(), true);
        QCOMPARE(shape["required_pull_request_reviews"]["require_code_owner_reviews"].toBool(),
                 true);
        QVERIFY(!shape.contains("required_status_checks") && !shape.contains("restrictions"));
        QCOMPARE(m_http->get(path).object(), shape);
        QCOMPARE(as("blake").del(path).status, 403);

        const HttpResult r = m_http->del(path);
        QCOMPARE(r.status, 204);
        QVERIFY(r.body.isEmpty() && !m_emu->protectionOf("northwind", "ops"));
        QCOMPARE(m_http->del(path).status, 404);
    }

    void protectionValidation() {
        // The four keys are required even when null; the message names the missing ones.
        QVERIFY(m_emu->createRepoDirect("northwind", "ops"));
        const QString path = p + "/branches/main/protection";
        QJsonObject body{{"required_status_checks", QJsonValue::Null},
                         {"required_pull_request_reviews", QJsonValue::Null},
                         {"restrictions", QJsonValue::Null}};
        QCOMPARE(m_http->put(path, body).message(),
                 QString("Invalid request.\n\n\"enforce_admins\" wasn't supplied."));
        body.remove("restrictions");
        const HttpResult r = m_http->put(path, body);
        QCOMPARE(r.status, 422);
        QCOMPARE(r.message(), QString("Invalid request.\n\n\"enforce_admins\", \"restrictions\" "
                                      "weren't supplied."));
        QVERIFY(!m_emu->protectionOf("northwind", "ops"));
    }

    void planRefusesPrivateProtection() {
        QVERIFY(m_emu->createRepoDirect("tinyshop", "ops"));
        QVERIFY(m_emu->createRepoDirect("tinyshop", "site", {.isPrivate = false}));
        const HttpResult r =
            m_http->put("/repos/tinyshop/ops/branches/main/protection", protectionRules());
        QCOMPARE(r.status, 403);
        QCOMPARE(r.message(), QString("Upgrade to GitHub Team or make this repository public "
                                      "to enable this feature."));
        QVERIFY(!m_emu->protectionOf("tinyshop", "ops"));
        QCOMPARE(
            m_http->put("/repos/tinyshop/site/branches/main/protection", protectionRules()).status,
            200);
    }

    // Instrumentation: request records, injected faults, concurrent service.
    void requestsAreRecorded() {
        QVERIFY(m_emu->createRepoDirect("northwind", "ops"));
        m_http->get("/repos/northwind/ops/collaborators?per_page=5&page=2");
        m_http->patch("/repos/northwind/ops/git/refs/heads/main", {{"sha", "x"}, {"force", false}});
        const auto all = m_emu->requests();
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].path, QString("/repos/northwind/ops/collaborators"));
        QCOMPARE(all[0].query.queryItemValue("per_page"), QString("5"));
        QVERIFY(all[0].authorization().startsWith("Bearer ghu_"));
        QCOMPARE(all[1].json().toObject()["force"].toBool(true), false);
        QCOMPARE(all[1].status, 422);
        QCOMPARE(m_emu->requests("PATCH", "/repos/*/*/git/refs/**").size(), 1);
    }

    void fixedResponsesCountDownAndFilterByMethod() {
        QVERIFY(m_emu->createRepoDirect("northwind", "ops"));
        m_emu->injectFault("PUT", "/repos/*/*/branches/main/protection",
                           Fault::fixed(502, R"({"message":"Server Error"})", 1));
        // A GET on the same path is not hit and does not use up the fault.
        const QString path = "/repos/northwind/ops/branches/main/protection";
        QCOMPARE(m_http->get(path).status, 404);
        const HttpResult r = m_http->put(path, protectionRules());
        QCOMPARE(r.status, 502);
        QCOMPARE(r.message(), QString("Server Error"));
        QVERIFY(!m_emu->protectionOf("northwind", "ops")); // refused requests change nothing
        QCOMPARE(m_http->put(path, protectionRules()).status, 200);
    }

    void pathPatterns() {
        // pattern, path, whether the fault applies
        const QList<std::tuple<QString, QString, bool>> cases{
            {"/user", "/user/orgs", false},
            {"/repos/*", "/repos/northwind/ops", false},
            {"/repos/**/CODEOWNERS", "/repos/n/ops/contents/.github/CODEOWNERS", true},
            {"/repos/*/ops/a.b", "/repos/x/ops/aXb", false}};
        for (const auto &[pattern, path, hit] : cases) {
            m_emu->clearFaults();
            m_emu->injectFault("*", pattern, Fault::fixed(418, "{}"));
            QVERIFY2((m_http->get(path).status == 418) == hit, qPrintable(pattern));
        }
    }

    void brokenReplies() {
        m_emu->injectFault("GET", "/user", Fault::malformed(1));
        const HttpResult r = m_http->get("/user");
        QCOMPARE(r.status, 200);
        QVERIFY(QJsonDocument::fromJson(r.body).isNull());

        m_emu->injectFault("GET", "/user", Fault::drop(1));
        const HttpResult dropped = m_http->get("/user");
        QVERIFY(dropped.error != QNetworkReply::NoError &&
                dropped.error != QNetworkReply::TimeoutError);
        QCOMPARE(m_emu->requests().last().status, 0);
        QCOMPARE(m_emu->inFlight(), 0);
        QCOMPARE(m_http->get("/user").status, 200); // the server goes on serving
    }

    void rateLimits() {
        for (const auto &[status, secondary] : {std::pair(429, false), std::pair(403, true)}) {
            m_emu->injectFault("*", "/user/**", Fault::rateLimit(status, secondary, 30, 1));
            const HttpResult r = m_http->get("/user/installations");
            QCOMPARE(r.status, status);
            QVERIFY(r.header("x-ratelimit-reset").toLongLong() >
                    QDateTime::currentSecsSinceEpoch());
            QCOMPARE(r.header("retry-after"), secondary ? QByteArray("30") : QByteArray());
            QCOMPARE(r.header("x-ratelimit-remaining") == "0", !secondary);
            QVERIFY(r.message().startsWith(secondary ? "You have exceeded a secondary rate limit"
                                                     : "API rate limit exceeded"));
        }
    }

    void servesSeveralRequestsAtOnce() {
        QVERIFY(m_emu->createRepoDirect("northwind", "ops"));
        // The health check overlaps four requests; all four must be in flight
        // together rather than queued behind one another.
        m_emu->setLatency(300);
        QList<QNetworkReply *> replies;
        for (const QString path :
             {"", "/contents/README.md", "/branches/main/protection", "/collaborators"})
            replies.append(m_http->start("GET", m_http->url(p + path)));
        for (auto *reply : replies)
            QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 15000);
        QCOMPARE(m_emu->peakInFlight(), 4);
        QCOMPARE(replies[0]->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        qDeleteAll(replies);
    }

    void clientGoneBeforeDelayedReply() {
        m_emu->injectFault("GET", "/user", Fault::latency(500));
        QSignalSpy finished(m_emu.get(), &GitHubEmulator::requestFinished);
        QNetworkReply *reply = m_http->start("GET", m_http->url("/user"));
        QTRY_COMPARE_WITH_TIMEOUT(m_emu->inFlight(), 1, 10000);
        reply->abort();
        delete reply;
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        QCOMPARE(m_emu->inFlight(), 0);
        QCOMPARE(m_emu->requests().first().status, 0);
        m_emu->clearFaults();
        QCOMPARE(m_http->get("/user").status, 200);
    }

    // The web host: authorisation page and token endpoint.
    void authorisationPage() {
        const HttpResult page = authorizePage();
        QVERIFY(page.header("Content-Type").startsWith("text/html"));
        QVERIFY(page.body.contains("Authorize KeelMark") && page.body.contains("avery"));
        QVERIFY(!approve().isEmpty());

        // Declining redirects with access_denied, and the request is spent.
        const QString id = requestIdOf(authorizePage());
        const HttpResult r = m_web->get("/login/oauth/authorize?request=" + id + "&authorize=0");
        QVERIFY(r.header("Location").startsWith(kCallback.toUtf8() + '?'));
        QCOMPARE(queryOf(r).queryItemValue("error"), QString("access_denied"));
        QCOMPARE(queryOf(r).queryItemValue("state"), kState);
        QVERIFY(!queryOf(r).hasQueryItem("code"));
        QCOMPARE(m_web->get("/login/oauth/authorize?request=" + id + "&authorize=1").status, 404);

        m_emu->setAutoApprove(true);
        const QUrlQuery automatic = queryOf(authorizePage());
        QVERIFY(!automatic.queryItemValue("code").isEmpty());
        QCOMPARE(automatic.queryItemValue("state"), kState);
    }

    void authorizeRequestErrors() {
        const QString ours = "client_id=Iv1.testclient&state=s&redirect_uri=";
        for (const auto &[query, error] : // no error: 404, no redirect
             {std::pair("client_id=Iv1.other&redirect_uri=" + kCallback, QString()),
              std::pair(ours + "http://evil.example/cb", QString("redirect_uri_mismatch")),
              std::pair(ours + kCallback + "&code_challenge=abc&code_challenge_method=plain",
                        QString("invalid_request"))}) {
            const HttpResult r = m_web->get("/login/oauth/authorize?" + query);
            QCOMPARE(r.status, error.isEmpty() ? 404 : 302);
            QCOMPARE(queryOf(r).queryItemValue("error"), error);
            // Never to the address the request named, only to a registered one.
            if (!error.isEmpty())
                QVERIFY(r.header("Location").startsWith(kCallback.toUtf8() + '?'));
        }
    }

    void exchangeErrorsComeWithStatus200_data() {
        QTest::addColumn<Params>("params");
        QTest::addColumn<QString>("error");
        QTest::newRow("wrong secret")
            << Params{{"client_secret", "wrong"}} << "incorrect_client_credentials";
        QTest::newRow("code used twice") << Params{{"reuse", ""}} << "bad_verification_code";
        QTest::newRow("pkce without verifier") << Params{{"pkce", ""}} << "bad_verification_code";
        QTest::newRow("pkce wrong verifier")
            << Params{{"pkce", ""}, {"code_verifier", kVerifier + "x"}} << "bad_verification_code";
        QTest::newRow("unknown refresh token")
            << Params{{"grant_type", "refresh_token"}, {"refresh_token", "ghr_unknown"}}
            << "bad_refresh_token";
    }

    void exchangeErrorsComeWithStatus200() {
        QFETCH(Params, params);
        QFETCH(QString, error);
        const bool pkce = params.first().first == "pkce";
        const QString code = approve(pkce ? challengeFor(kVerifier) : QString());
        QVERIFY(!code.isEmpty());
        if (params.first().first == "reuse")
            QVERIFY(exchange({{"code", code}}).object().contains("access_token"));
        if (pkce || params.first().first == "reuse")
            params.removeFirst();
        params.prepend({"code", code});
        const HttpResult r = exchange(params);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.object()["error"].toString(), error);
        QVERIFY(r.object()["error_uri"].toString().startsWith("https://docs.github.com/"));
        QVERIFY(!r.object().contains("access_token"));
    }

    void tokensExpireAndRefreshRotatesBoth() {
        const QJsonObject first =
            exchange({{"code", approve(challengeFor(kVerifier))}, {"code_verifier", kVerifier}})
                .object();
        QCOMPARE(first["expires_in"].toInt(), 28800);
        const QString oldAccess = first["access_token"].toString();
        const QString oldRefresh = first["refresh_token"].toString();

        // An expired access token answers 401; its refresh token still renews it.
        EmulatorHttp oldApi(m_emu->apiUrl(), oldAccess);
        m_emu->expireToken(oldAccess);
        QCOMPARE(oldApi.get("/user").message(), QString("Bad credentials"));
        const QJsonObject second = refresh(oldRefresh);
        const QString newAccess = second["access_token"].toString();
        QVERIFY(!newAccess.isEmpty() && newAccess != oldAccess);
        QVERIFY(second["refresh_token"].toString() != oldRefresh);
        QCOMPARE(EmulatorHttp(m_emu->apiUrl(), newAccess).get("/user").status, 200);
        // The old refresh token is spent; a refresh token is no access token.
        QCOMPARE(refresh(oldRefresh)["error"].toString(), QString("bad_refresh_token"));
        QCOMPARE(
            EmulatorHttp(m_emu->apiUrl(), second["refresh_token"].toString()).get("/user").status,
            401);

        // An app without expiring tokens issues neither expiry nor refresh token.
        GitHubEmulator::OAuthApp app = m_emu->oauthApp();
        app.expiringTokens = false;
        m_emu->setOAuthApp(app);
        QCOMPARE(exchange({{"code", approve()}}).object().keys(),
                 QStringList({"access_token", "scope", "token_type"}));
    }

    // Authorise -> exchange -> create repository -> commit a tree on main ->
    // protect -> read the file back -> list collaborators, all over HTTP.
    void walkThroughTheWholePath() {
        const QJsonObject tokens =
            exchange({{"code", approve(challengeFor(kVerifier))}, {"code_verifier", kVerifier}})
                .object();
        const EmulatorHttp api(m_emu->apiUrl(), tokens["access_token"].toString());
        QCOMPARE(api.get("/user/installations").object()["total_count"].toInt(), 2);

        QCOMPARE(api.post("/orgs/northwind/repos",
                          {{"name", "ops"}, {"private", true}, {"auto_init", true}})
                     .status,
                 201);
        const QString codeowners = "* @avery\n.github/ @avery\n";
        QVERIFY(!commitOnMain(api, p, {blobEntry(".github/CODEOWNERS", codeowners)}).isEmpty());

        QCOMPARE(api.put(p + "/branches/main/protection", protectionRules()).status, 200);
        const QString content =
            api.get(p + "/contents/.github/CODEOWNERS").object()["content"].toString();
        QCOMPARE(QByteArray::fromBase64(content.toLatin1()), codeowners.toUtf8());

        m_emu->addCollaborator("northwind", "ops", "blake", "write");
        const QJsonArray collaborators = api.get(p + "/collaborators").array();
        QCOMPARE(collaborators.size(), 2);
        QCOMPARE(collaborators.at(1)["permissions"]["push"].toBool(), true);
    }

    // Object ids as git computes them.
    void blobs() {
        QVERIFY(m_emu->createRepoDirect("northwind", "ops"));
        for (const QByteArray &content : {QByteArray(), QByteArray("\x00\x01\xff\x7f\r\n", 6)}) {
            const HttpResult r = m_http->post(
                p + "/git/blobs",
                {{"content", QString::fromLatin1(content.toBase64())}, {"encoding", "base64"}});
            QCOMPARE(r.status, 201);
            QCOMPARE(r.object()["sha"].toString(), git({"hash-object", "--stdin"}, content));
        }
    }

    void treesSortAsGitDoes() {
        QVERIFY(m_emu->createRepoDirect("northwind", "ops"));
        // git compares a directory as if its name ended in '/', and '-' < '.' <
        // '/', so it orders a-b, a.txt, a; a plain name sort would put a first.
        QJsonArray entries{blobEntry("a-b", "dash\n"), blobEntry("a.txt", "dot\n"),
                           blobEntry("a/b.txt", "nested\n"), blobEntry("Z.md", "capital\n")};
        QJsonObject script = blobEntry("run.sh", "#!/bin/sh\n");
        script["mode"] = "100755";
        entries.append(script);
        const HttpResult r = m_http->post(p + "/git/trees", {{"tree", entries}});
        QCOMPARE(r.status, 201);

        const QByteArray a =
            git({"mktree"}, "100644 blob " + blob("nested\n") + "\tb.txt\n").toUtf8();
        const QString root = git(
            {"mktree"}, "100644 blob " + blob("dash\n") + "\ta-b\n100644 blob " + blob("dot\n") +
                            "\ta.txt\n040000 tree " + a + "\ta\n100644 blob " + blob("capital\n") +
                            "\tZ.md\n100755 blob " + blob("#!/bin/sh\n") + "\trun.sh\n");
        QCOMPARE(r.object()["sha"].toString(), root);
        // The listing comes in git's order too.
        QStringList names;
        for (const QJsonValue e : r.object()["tree"].toArray())
            names << e["path"].toString() + ' ' + e["mode"].toString();
        QCOMPARE(names, QStringList({"Z.md 100644", "a-b 100644", "a.txt 100644", "a 040000",
                                     "run.sh 100755"}));
    }

    void commits() {
        QVERIFY(m_emu->createRepoDirect("northwind", "ops"));
        // The initial commit, handed to git byte for byte, has the same id.
        const QString root = head();
        const QString rootTree = m_emu->mainTreeSha("northwind", "ops");
        QCOMPARE(git({"mktree"}, "100644 blob " + blob("# ops\n") + "\tREADME.md\n"), rootTree);
        QCOMPARE(git({"hash-object", "-w", "-t", "commit", "--stdin"},
                     m_emu->gitObject("northwind", "ops", root).value_or(QByteArray())),
                 root);

        const QString message = "Governance files\n\nOne commit for the whole set.\n";
        const HttpResult r = m_http->post(
            p + "/git/commits", {{"message", message},
                                 {"tree", rootTree},
                                 {"parents", QJsonArray{root}},
                                 {"author", QJsonObject{{"name", "Avery Admin"},
                                                        {"email", "avery@example.com"},
                                                        {"date", "2024-05-01T12:00:00+02:00"}}},
                                 {"committer", QJsonObject{{"name", "GitHub"},
                                                           {"email", "noreply@github.com"},
                                                           {"date", "2024-05-01T10:30:00Z"}}}});
        QCOMPARE(r.status, 201);
        const QString expected =
            git({"commit-tree", rootTree, "-p", root}, message.toUtf8(),
                {"GIT_AUTHOR_NAME=Avery Admin", "GIT_AUTHOR_EMAIL=avery@example.com",
                 "GIT_AUTHOR_DATE=@1714557600 +0200", "GIT_COMMITTER_NAME=GitHub",
                 "GIT_COMMITTER_EMAIL=noreply@github.com", "GIT_COMMITTER_DATE=@1714559400 +0000"});
        QCOMPARE(r.object()["sha"].toString(), expected);
    }

    // What the health check reads, in GitHub's shapes; "$name" stands for an
    // id only known once the history below exists.
    void repositoryReads_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("expect"); // "json/path=value"
        QTest::newRow("branch") << "/branches/main" << 200
                                << QStringList{"name=main",
                                               "commit/sha=$head",
                                               "commit/commit/tree/sha=$tree",
                                               "commit/author/login=blake",
                                               "protected=true",
                                               "protection_url=$api" + p +
                                                   "/branches/main/protection"};
        QTest::newRow("branch unknown")
            << "/branches/nope" << 404 << QStringList{"message=Branch not found"};
        QTest::newRow("tree recursive") << "/git/trees/$tree?recursive=1" << 200
                                        << QStringList{"sha=$tree",
                                                       "tree/#=3",
                                                       "tree/1/path=docs",
                                                       "tree/1/type=tree",
                                                       "tree/2/path=docs/a.md",
                                                       "tree/2/mode=100644",
                                                       "tree/2/sha=$blob",
                                                       "truncated=false"};
        QTest::newRow("tree by branch")
            << "/git/trees/main" << 200 << QStringList{"sha=$tree", "tree/#=2"};
        const QString reviews = "required_pull_request_reviews/";
        QTest::newRow("protection")
            << "/branches/main/protection" << 200
            << QStringList{"url=$api" + p + "/branches/main/protection",
                           "enforce_admins/enabled=true",
                           "allow_force_pushes/enabled=false",
                           "allow_deletions/enabled=false",
                           "required_linear_history/enabled=true",
                           reviews + "dismiss_stale_reviews=true",
                           reviews + "require_code_owner_reviews=true",
                           reviews + "required_approving_review_count=1",
                           reviews + "bypass_pull_request_allowances/users/0/login=blake",
                           reviews + "dismissal_restrictions=undefined",
                           "required_status_checks=undefined",
                           "restrictions=undefined"};
        QTest::newRow("compare ahead") << "/compare/$root...main" << 200
                                       << QStringList{"status=ahead",
                                                      "ahead_by=1",
                                                      "behind_by=0",
                                                      "total_commits=1",
                                                      "commits/0/sha=$head",
                                                      "commits/0/author/login=blake",
                                                      "commits/0/commit/author/email=$blakeMail",
                                                      "commits/0/committer/login=blake",
                                                      "merge_base_commit/sha=$root",
                                                      "files/#=1",
                                                      "files/0/filename=docs/a.md",
                                                      "files/0/status=added",
                                                      "files/0/sha=$blob"};
        QTest::newRow("compare behind")
            << "/compare/main...$root" << 200
            << QStringList{"status=behind", "behind_by=1", "commits/#=0", "files/#=0"};
        QTest::newRow("compare identical")
            << "/compare/main...$head" << 200 << QStringList{"status=identical", "ahead_by=0"};
        QTest::newRow("compare unknown ref")
            << "/compare/main...nope" << 404 << QStringList{"message=Not Found"};
        QTest::newRow("commit with its files") << "/commits/$head" << 200
                                               << QStringList{"sha=$head",
                                                              "author/login=blake",
                                                              "files/#=1",
                                                              "files/0/filename=docs/a.md",
                                                              "files/0/status=added",
                                                              "files/0/sha=$blob"};
        QTest::newRow("commit unknown") << "/commits/nope" << 422 << QStringList{};
    }

    void repositoryReads() {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QStringList, expect);
        QVERIFY(m_emu->createRepoDirect("northwind", "ops"));
        m_emu->addCollaborator("northwind", "ops", "blake", "write");
        const QString root = head();
        QVERIFY(!commitOnMain(as("blake"), p, {blobEntry("docs/a.md", "A\n")}).isEmpty());
        const QList<QPair<QString, QString>> ids{
            {"$api", m_emu->apiUrl().toString()},
            {"$head", head()},
            {"$blakeMail",
             QString("%1+blake@users.noreply.github.com").arg(*m_emu->userId("blake"))},
            {"$root", root},
            {"$tree", m_emu->mainTreeSha("northwind", "ops")},
            {"$blob", blob("A\n")}};
        const auto fill = [&](QString text) {
            for (const auto &[name, id] : ids)
                text.replace(name, id);
            return text;
        };
        QJsonObject rules = protectionRules();
        QJsonObject reviews = rules["required_pull_request_reviews"].toObject();
        reviews["bypass_pull_request_allowances"] = QJsonObject{{"users", QJsonArray{"blake"}}};
        rules["required_pull_request_reviews"] = reviews;
        QCOMPARE(m_http->put(p + "/branches/main/protection", rules).status, 200);
        const HttpResult r = m_http->get(p + fill(path));
        QCOMPARE(r.status, status);
        for (const QString &e : expect)
            QCOMPARE(e.section('=', 0, 0) + '=' + pick(r.body, e.section('=', 0, 0)), fill(e));
    }

    // Merging a pull request into a main protected as KeelMark protects it,
    // with CODEOWNERS naming avery; blake and casey can write, dana can read.
    void mergeRules_data() {
        QTest::addColumn<QStringList>("weakened");
        QTest::addColumn<QString>("author");
        QTest::addColumn<QStringList>("approvers");
        QTest::addColumn<bool>("pushAfterApproval");
        QTest::addColumn<QString>("merger");
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message"); // the first refusal met
        const QStringList none;
        const QString reviewNeeded = "At least 1 approving review is required";
        QTest::newRow("code owner approves")
            << none << "blake" << QStringList{"avery"} << false << "blake"
            << "squash" << 200 << "";
        QTest::newRow("rebased") << none << "blake" << QStringList{"avery"} << false << "blake"
                                 << "rebase" << 200 << "";
        QTest::newRow("no review") << none << "blake" << none << false << "blake"
                                   << "squash" << 405 << reviewNeeded;
        QTest::newRow("own approval") << none << "avery" << QStringList{"avery"} << false << "avery"
                                      << "squash" << 405 << "Can not approve your own pull request";
        QTest::newRow("not a code owner")
            << none << "blake" << QStringList{"casey"} << false << "blake"
            << "squash" << 405 << "Waiting on code owner review from @avery.";
        QTest::newRow("reader's approval")
            << none << "blake" << QStringList{"dana"} << false << "blake"
            << "squash" << 405 << reviewNeeded;
        QTest::newRow("approval gone stale")
            << none << "blake" << QStringList{"avery"} << true << "blake"
            << "squash" << 405 << reviewNeeded;
        QTest::newRow("merge commit, linear history")
            << none << "blake" << QStringList{"avery"} << false << "blake"
            << "merge" << 405 << "This branch must not contain merge commits.";
        QTest::newRow("reader merges") << none << "blake" << QStringList{"avery"} << false << "dana"
                                       << "squash" << 404 << "Not Found";
        QTest::newRow("admin, admins included") << none << "avery" << none << false << "avery"
                                                << "squash" << 405 << reviewNeeded;
        QTest::newRow("admin, admins not included")
            << QStringList{"enforce_admins"} << "avery" << none << false << "avery"
            << "squash" << 200 << "";
        QTest::newRow("code owner rule off") << QStringList{"require_code_owner_reviews"} << "blake"
                                             << QStringList{"casey"} << false << "blake"
                                             << "squash" << 200 << "";
        QTest::newRow("merge commit allowed") << QStringList{"required_linear_history"} << "blake"
                                              << QStringList{"avery"} << false << "blake"
                                              << "merge" << 200 << "";
    }

    void mergeRules() {
        QFETCH(QStringList, weakened);
        QFETCH(QString, author);
        QFETCH(QStringList, approvers);
        QFETCH(bool, pushAfterApproval);
        QFETCH(QString, merger);
        QFETCH(QString, method);
        QFETCH(int, status);
        QFETCH(QString, message);
        QVERIFY(m_emu->createRepoDirect("northwind", "ops"));
        m_emu->writeFileDirect("northwind", "ops", ".github/CODEOWNERS",
                               QByteArray("* @blake\n/.claude/ @avery\n*.md @avery\n"));
        for (const QString login : {"blake", "casey"})
            m_emu->addCollaborator("northwind", "ops", login, "write");
        m_emu->setMembership("northwind", "dana", "member");
        QCOMPARE(m_http->put(p + "/branches/main/protection", protectionRules()).status, 200);
        for (const QString &rule : weakened)
            QVERIFY(m_emu->weakenProtection("northwind", "ops", rule));
        const QString before = head();

        auto outcome = m_emu->pullRequestAs("northwind", "ops", author,
                                            {{".claude/settings.json", "{}\n"}}, approvers);
        QVERIFY(outcome.number > 0);
        if (pushAfterApproval)
            QVERIFY(!m_emu
                         ->pushAs("northwind", "ops", author, "extra.txt", "x", {},
                                  author + "/change-1")
                         .isEmpty());
        const auto merged =
            m_emu->actAs(merger, "PUT", p + QString("/pulls/%1/merge").arg(outcome.number),
                         {{"merge_method", method}});
        QCOMPARE(merged.status, status);
        const QString refusal = outcome.message.isEmpty() ? merged.message() : outcome.message;
        QVERIFY2(refusal.startsWith(message), qPrintable(refusal));
        if (status != 200) {
            QCOMPARE(head(), before);
            return;
        }
        QCOMPARE(head(), merged.body["sha"].toString());
        QCOMPARE(m_emu->fileOnMain("northwind", "ops", ".claude/settings.json").value_or(""),
                 "{}\n");
        QCOMPARE(m_emu->commitParents("northwind", "ops", head()).size(),
                 method == "merge" ? 2 : 1);
        // The landed commit leads back to its pull request and its reviews.
        const HttpResult pulls = m_http->get(p + "/commits/" + head() + "/pulls");
        QCOMPARE(pick(pulls.body, "#"), QString("1"));
        const QJsonObject pull = pulls.array().at(0).toObject();
        QCOMPARE(pull["number"].toInt(), outcome.number);
        QCOMPARE(pull["merge_commit_sha"].toString(), head());
        QCOMPARE(pull["head"]["sha"].toString(), outcome.headSha);
        QCOMPARE(pull["user"]["login"].toString(), author);
        QVERIFY(!pull["merged_at"].isNull());
        const HttpResult reviews =
            m_http->get(p + QString("/pulls/%1/reviews").arg(outcome.number));
        QCOMPARE(pick(reviews.body, "#"), QString::number(approvers.size()));
        if (!approvers.isEmpty())
            QCOMPARE(pick(reviews.body, "0/state") + ' ' + pick(reviews.body, "0/user/login"),
                     "APPROVED " + approvers.first());
        // A direct push is not associated with any pull request.
        m_emu->weakenProtection("northwind", "ops", "required_pull_request_reviews");
        m_emu->weakenProtection("northwind", "ops", "enforce_admins");
        const QString pushed = m_emu->pushAs("northwind", "ops", "avery", "a.md", "a");
        QCOMPARE(m_http->get(p + "/commits/" + pushed + "/pulls").array().size(), 0);
    }

    // Teammates push as GitHub lets them under protection; 304s cost nothing.
    void teammatesPushUnderProtection() {
        QVERIFY(m_emu->createRepoDirect("northwind", "ops"));
        m_emu->addCollaborator("northwind", "ops", "blake", "write");
        QCOMPARE(m_http->put(p + "/branches/main/protection", protectionRules()).status, 200);
        QString refusal;
        for (const QString login : {"blake", "avery", "casey"}) {
            QVERIFY(m_emu->pushAs("northwind", "ops", login, "a.md", "a", {}, "main", &refusal)
                        .isEmpty());
            QVERIFY2(refusal.startsWith(login == "casey" ? "Permission to" : "Changes must be"),
                     qPrintable(refusal));
        }
        QVERIFY(!m_emu->weakenProtection("northwind", "ops", "protection"));
        QVERIFY(m_emu->weakenProtection("northwind", "ops", "enforce_admins"));
        QCOMPARE(pick(m_http->get(p + "/branches/main/protection").body, "enforce_admins/enabled"),
                 QString("false"));
        const QString sha = m_emu->pushAs("northwind", "ops", "avery", "a.md", "a");
        QCOMPARE(head(), sha);
        const HttpResult branch = m_http->get(p + "/branches/main");
        QCOMPARE(pick(branch.body, "commit/committer/login"), QString("avery"));

        const int used = m_emu->rateLimitUsed("avery");
        const HttpResult again = m_http->send("GET", p + "/branches/main", {},
                                              {{"If-None-Match", branch.header("ETag")}});
        QCOMPARE(again.status, 304);
        QCOMPARE(m_emu->rateLimitUsed("avery"), used);
        QCOMPARE(again.header("x-ratelimit-used").toInt(), used);
        QCOMPARE(again.header("x-ratelimit-remaining").toInt(), 5000 - used);
    }

    // Seeding from JSON, and the standalone binary the local sandbox runs.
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
        // A team raises the plain member to admin of the handbook.
        const QJsonArray team = api.get("/repos/bigcorp/handbook/collaborators").array();
        QCOMPARE(team.at(0)["login"].toString(), QString("avery"));
        QCOMPARE(team.at(0)["role_name"].toString(), QString("admin"));
        QCOMPARE(team.at(0)["permissions"]["admin"].toBool(true), false);
    }

    // The seeds declare their installations: organisations (administered or
    // not), the user's own account and, in the example, one with no account.
    void seedsDeclareTheirInstallations_data() {
        QTest::addColumn<QString>("seed");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QStringList>("installations");
        QTest::newRow("example") << kSeedFile << "avery"
                                 << QStringList{"bigcorp member", "northwind admin",
                                                "tinyshop admin", "avery", "null"};
        QTest::newRow("sandbox") << QStringLiteral(KEELMARK_SANDBOX_SEED) << "sam-admin"
                                 << QStringList{"harbor-labs admin", "mega-corp member",
                                                "tiny-studio admin", "sam-admin"};
    }

    void seedsDeclareTheirInstallations() {
        QFETCH(QString, seed);
        QFETCH(QString, login);
        QFETCH(QStringList, installations);
        QFile file(seed);
        QVERIFY(file.open(QIODevice::ReadOnly));
        GitHubEmulator emu;
        QVERIFY(emu.loadSeed(QJsonDocument::fromJson(file.readAll()).object()));
        QVERIFY(emu.start());
        const EmulatorHttp api(emu.apiUrl(), emu.issueToken(login));
        QStringList seen;
        for (const QJsonValue i :
             api.get("/user/installations").object()["installations"].toArray()) {
            const QString account = i["account"]["login"].toString();
            const QString role =
                api.get("/user/memberships/orgs/" + account).object()["role"].toString();
            seen << (i["account"].isNull() ? "null" : (account + ' ' + role).trimmed());
        }
        QCOMPARE(seen, installations);
        // The sandbox build's update check finds a release past its own.
        if (seed == QLatin1String(KEELMARK_SANDBOX_SEED))
            QCOMPARE(EmulatorHttp(emu.apiUrl())
                         .get("/repos/keelmark-hq/keelmark/releases/latest")
                         .object()["tag_name"]
                         .toString(),
                     QString("v1.1.0"));
    }

    void malformedSeeds() {
        for (const auto &[seed, message] :
             {std::pair(R"({"orgs":[{"login":"o","members":{"a":"owner"}}]})", "role 'owner'"),
              std::pair(R"({"orgs":[{"login":"o","repos":[{"name":"r"},{"name":"R"}]}]})",
                        "cannot be created"),
              std::pair(R"({"installations":[{"account":"nobody"}]})", "unknown account"),
              std::pair(R"({"orgs":[{"login":"o","teams":[{"name":"t","repos":{"r":"admin"}}]}]})",
                        "names no repository"),
              std::pair(R"({"orgs":[{"login":"o","repos":[{"name":"r"}],
                              "teams":[{"name":"t","repos":{"r":"owner"}}]}]})",
                        "grants role 'owner'"),
              std::pair(R"({"orgs":[{"login":"o","repos":[{"name":"r","releases":[{}]}]}]})",
                        "has no tag")}) {
            GitHubEmulator emu;
            QString error;
            QVERIFY(!emu.loadSeed(QJsonDocument::fromJson(seed).object(), &error));
            QVERIFY2(error.contains(message), qPrintable(error));
        }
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
        // One line per request in its log.
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT(
            (log += process.readAllStandardError()).contains("api GET /user 200"), 10000);
        const HttpResult authorize = EmulatorHttp(QUrl(match.captured(2)))
                                         .get("/login/oauth/authorize?client_id=Iv1.keelmark"
                                              "&redirect_uri=http://127.0.0.1:9/cb&state=s");
        QVERIFY(authorize.header("Location").contains("code="));

        process.terminate();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);

        // A seed that is not JSON stops it with a message.
        QFile seed(m_dir.filePath("seed.json"));
        QVERIFY(seed.open(QIODevice::WriteOnly) && seed.write("{ not json") > 0);
        seed.close();
        process.start(KEELMARK_EMULATOR_BINARY, {"--seed", seed.fileName()});
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardError().contains("bad seed file"));
    }
};

QTEST_GUILESS_MAIN(TestGitHubEmulator)
#include "TestGitHubEmulator.moc"
