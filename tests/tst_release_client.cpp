// The release server client against the server stand-in: the form post, the release
// answers, the tool's own check, the release client (lookups and downloads) and the
// thread that carries it for threadMessage's callers.
#include "MinisignFixture.h"
#include "TestProgramFolder.h"
#include "TestReleaseServer.h"

#include "release/HttpClass.h"
#include "release/NetworkUpgrade.h"
#include "release/ReleaseClient.h"
#include "release/ReleaseInfo.h"
#include "release/ReleaseServer.h"
#include "release/ToolRelease.h"
#include "release/downloadThread.h"
#include "verify/Minisign.h"
#include "verify/ReleaseClaims.h"
#include "verify/SequenceStore.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QLoggingCategory>
#include <QSslConfiguration>
#include <QMutex>
#include <QtTest>

#include <unistd.h>

namespace {

using Form = QMap<QString, QString>;

// Runs the release code against TestReleaseServer, a local server that serves a catalogue,
// packages and .minisig files, can be told to fail in named ways, and records the requests it
// receives. The form encoder and the shared g_httpClass are checked first on their own.
// downloadThread workers and ReleaseClient requests are then each run to their end by the two run
// helpers, which collect their signals into Emissions or Outcome. The signature and claims tests
// put a key at setting/release.pub in a TestProgramFolder and sign with MinisignFixture; the
// sequence file under setting is the only state that passes from one download to the next.
const QString kLookupPath = QStringLiteral("/app/ota/getOtaInfo");

// One catalogue entry for the server; a {base} in downUrl comes back as the server's own address,
// as lookupWorker checks.
QJsonObject release(const QString &version, const QString &downUrl = QString())
{
    return QJsonObject{{QStringLiteral("fileName"), QStringLiteral("DAC_v1.06.bin")},
                       {QStringLiteral("downUrl"), downUrl},
                       {QStringLiteral("versionNumber"), version},
                       {QStringLiteral("describes"), QStringLiteral("fixes\\nmore")}};
}

// Debug messages of the code under test, which the test environment silences.
class MessageCapture
{
public:
    // The shared list is cleared under the mutex before the hooks go in; the earlier filter and
    // handler are kept so they can be put back.
    MessageCapture()
    {
        {
            QMutexLocker locker(&s_mutex);
            s_messages.clear();
        }
        // Qt runs a newly installed filter over every category that already exists, so debug
        // output is switched on at once, not only for categories made later.
        s_previousFilter = QLoggingCategory::installFilter(&MessageCapture::filter);
        m_previous = qInstallMessageHandler(&MessageCapture::handler);
    }
    // Restores the handler and filter in the reverse order of installing them.
    ~MessageCapture()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::installFilter(s_previousFilter);
    }
    // Returns a copy taken under the lock, so a test can read while download threads are still
    // logging.
    static QStringList messages()
    {
        QMutexLocker locker(&s_mutex);
        return s_messages;
    }

private:
    // Runs the earlier filter first so its settings stand, then turns debug on for "default", the
    // category that plain qDebug writes to.
    static void filter(QLoggingCategory *category)
    {
        if (s_previousFilter)
            s_previousFilter(category);
        if (qstrcmp(category->categoryName(), "default") == 0)
            category->setEnabled(QtDebugMsg, true);
    }
    // Download workers log from their own threads.
    static void handler(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        // Only the text is kept. The message goes to no other handler, so captured output is not
        // printed.
        QMutexLocker locker(&s_mutex);
        s_messages << text;
    }
    // Static because filter and handler are plain function pointers that reach no object; only the
    // earlier message handler belongs to each capture.
    static QMutex s_mutex;
    static QStringList s_messages;
    static QLoggingCategory::CategoryFilter s_previousFilter;
    QtMessageHandler m_previous = nullptr;
};
QMutex MessageCapture::s_mutex;
QStringList MessageCapture::s_messages;
QLoggingCategory::CategoryFilter MessageCapture::s_previousFilter = nullptr;

// messages and versions grow together, one entry each per threadMessage; result holds the last
// downloadEnded, if any.
struct Emissions
{
    QStringList messages;
    QStringList versions;
    DownloadResult result;
};

// Runs one worker to its end and collects what it said.
Emissions run(downloadThread &worker)
{
    Emissions emissions;
    // Receiver for the connections: they are cut when it goes out of scope at return, so the
    // lambdas never touch emissions after it is gone.
    QObject context;
    // The worker emits from its own thread and the context lives here, so these connections are
    // queued and only run while this thread handles events.
    QObject::connect(&worker, &downloadThread::threadMessage, &context, [&](QString message, QString version) {
        emissions.messages << message;
        emissions.versions << version;
    });
    QObject::connect(&worker, &downloadThread::downloadEnded, &context,
                     [&](const DownloadResult &result) { emissions.result = result; });
    // wait runs an event loop, which also delivers the queued messages while the worker runs.
    QSignalSpy finished(&worker, &QThread::finished);
    worker.start(QThread::InheritPriority);
    // After 60 s this only warns, and the test goes on with whatever arrived.
    if (!finished.wait(60000))
        qWarning("worker did not end");
    QCoreApplication::processEvents();  // the queued messages
    return emissions;
}

// What a release client said about one request.
struct Outcome
{
    // results counts both finished and lookupFinished, so a second result of either kind shows as
    // 2; endedWithinStart is true when a result came before start returned.
    QList<int> percents;
    DownloadResult result;
    LookupResult lookup;
    int results = 0;
    bool endedWithinStart = false;
};

// Runs one request on a client of this thread to its end.
Outcome run(const ReleaseRequest &request)
{
    Outcome outcome;
    ReleaseClient client;
    QObject::connect(&client, &ReleaseClient::progress, &client, [&](int percent) { outcome.percents << percent; });
    QObject::connect(&client, &ReleaseClient::finished, &client, [&](const DownloadResult &result) {
        outcome.result = result;
        ++outcome.results;
    });
    QObject::connect(&client, &ReleaseClient::lookupFinished, &client, [&](const LookupResult &result) {
        outcome.lookup = result;
        ++outcome.results;
    });
    // The result counter is read right after start, before any event loop has run, to see whether
    // start answered synchronously.
    client.start(request);
    outcome.endedWithinStart = outcome.results > 0;
    // qWaitFor keeps processing events until a result arrives, or for at most 60 s.
    if (!QTest::qWaitFor([&] { return outcome.results > 0; }, 60000))
        qWarning("the request did not end");
    // The extra 50 ms lets a late duplicate result push results past the 1 that tests compare
    // against.
    QTest::qWait(50);  // nothing more comes
    if (client.isRunning())
        qWarning("the client runs on after its result");
    return outcome;
}

// The signed comment of a release of package, as the signing script writes it.
QString claimsOf(const QByteArray &package, const QString &model, const QString &version, quint64 seq,
                 const QDate &expires = QDateTime::currentDateTimeUtc().date().addYears(1))
{
    // Fills the claims from the package's real size and SHA-256; tests change a claim afterwards
    // in the text, such as size=8192, to make it disagree.
    ReleaseClaims claims;
    claims.model = model;
    claims.version = version;
    claims.size = package.size();
    claims.sha256 = QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
    claims.seq = seq;
    claims.expires = expires;
    // formatReleaseClaims writes the text that sign puts into the trusted comment.
    return QString::fromUtf8(formatReleaseClaims(claims));
}

} // namespace

// QtTest calls these slots in the order declared, each data-driven one once per row of its _data
// slot, with init before each.
class TestReleaseClient : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void formEncoding_data();
    void formEncoding();
    void postFormOnTheWire();
    void postFormFailuresAreEmpty_data();
    void postFormFailuresAreEmpty();
    void postFormOverHttps();
    void lookupAddress();
    void releaseAnswers_data();
    void releaseAnswers();
    void refusedAnswers_data();
    void refusedAnswers();
    void toolReleaseCheck_data();
    void toolReleaseCheck();
    void lookupWorker();
    void lookupWorkerGivesUpAfterThreeAttempts();
    void lookupFailureTellsCauseAndAddress_data();
    void lookupFailureTellsCauseAndAddress();
    void download();
    void downloadFailuresLeaveNoPackage_data();
    void downloadFailuresLeaveNoPackage();
    void downloadWithoutAnnouncedSize();
    void downloadFailureTellsStatusAndAddress_data();
    void downloadFailureTellsStatusAndAddress();
    void cachedPackageNeedsProof_data();
    void cachedPackageNeedsProof();
    void signedDownloads_data();
    void signedDownloads();
    void signedClaims_data();
    void signedClaims();
    void unreadableSequenceRefuses();
    void releaseKeyStates_data();
    void releaseKeyStates();
    void closeDelimitedBody_data();
    void closeDelimitedBody();
    void httpsVerified_data();
    void httpsVerified();
    void workerDestroyedMidDownload();
    void clientCancelledMidDownload();
    void downloadPlan_data();
    void downloadPlan();
};

void TestReleaseClient::init()
{
    // g_httpClass is shared by the whole program, and some tests shorten its time-out to 1000 ms,
    // so it is set back before every test; 2000 ms keeps the silent-server rows short.
    g_httpClass.setTransferTimeout(2000);
    // The silent server below is cut by the download's own idle time-out.
    ReleaseClient::setDownloadIdleTimeout(2000);
}

void TestReleaseClient::formEncoding_data()
{
    QTest::addColumn<Form>("fields");
    QTest::addColumn<QByteArray>("body");

    // The fields are a QMap, so they come out sorted by name even though they were listed the
    // other way; a blank becomes %20, not '+'.
    QTest::newRow("blank as %20, names in order")
        << Form{{"versionNumber", "1.0 beta"}, {"productName", "M1"}} << QByteArray("productName=M1&versionNumber=1.0%20beta");
    // &, = and + are escaped, and é is encoded as its two UTF-8 bytes.
    QTest::newRow("reserved and non-ASCII")
        << Form{{"a", "x&y=z+w"}, {"b", QStringLiteral("caf\u00e9")}} << QByteArray("a=x%26y%3Dz%2Bw&b=caf%C3%A9");
    QTest::newRow("unreserved stay") << Form{{"v", "A-z.0_9~"}} << QByteArray("v=A-z.0_9~");
    // No fields give an empty body, not a lone '&' or '='.
    QTest::newRow("empty map") << Form{} << QByteArray();
    // releaseLookupFields puts the model into both deviceModel and productName, with a fixed
    // deviceNumber and languageCode.
    QTest::newRow("device lookup")
        << releaseLookupFields(QStringLiteral("DAC"), QStringLiteral("1.05"))
        << QByteArray("deviceModel=DAC&deviceNumber=00%3A00%3A00%3A00%3A00%3A00%3A00%3A00&languageCode=zh-cn"
                      "&productName=DAC&versionNumber=1.05");
}

void TestReleaseClient::formEncoding()
{
    QFETCH(Form, fields);
    QFETCH(QByteArray, body);
    QCOMPARE(HttpClass::encodeForm(fields), body);
}

void TestReleaseClient::postFormOnTheWire()
{
    TestReleaseServer server;
    server.setCatalogue({{QStringLiteral("DAC"), release(QStringLiteral("1.06"))}});
    QVERIFY(server.start());

    // The server answers DAC from its catalogue, and the answer is read here just as the release
    // code reads it.
    const QString answer = g_httpClass.postForm(releaseLookupUrl(), releaseLookupFields(QStringLiteral("DAC"), QStringLiteral("1.05")));
    QCOMPARE(parseReleaseInfo(answer).versionNumber, QStringLiteral("1.06"));
    // For an empty form the server's error JSON comes back unchanged: postForm hands over the body
    // and leaves its meaning to the caller.
    QCOMPARE(g_httpClass.postForm(releaseLookupUrl(), Form{}), QStringLiteral("{\"code\":500,\"msg\":\"Product isn't exist\",\"result\":{}}"));

    // The server records each request as JSON with method, path, body and headers.
    const QList<QJsonObject> requests = server.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].value("method").toString(), QStringLiteral("POST"));
    QCOMPARE(requests[0].value("path").toString(), kLookupPath);
    QCOMPARE(requests[0].value("body").toString(),
             QStringLiteral("deviceModel=DAC&deviceNumber=00%3A00%3A00%3A00%3A00%3A00%3A00%3A00&languageCode=zh-cn"
                            "&productName=DAC&versionNumber=1.05"));
    QCOMPARE(requests[0].value("headers").toObject().value("Content-Type").toString(),
             QStringLiteral("application/x-www-form-urlencoded"));
    // The empty form was still posted, with an empty body.
    QCOMPARE(requests[1].value("body").toString(), QString());
}

void TestReleaseClient::postFormFailuresAreEmpty_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("silent, cut by the transfer time-out") << "silent";
    QTest::newRow("404") << "404";
    QTest::newRow("200 with an empty body") << "empty";
}

void TestReleaseClient::postFormFailuresAreEmpty()
{
    QFETCH(QString, fault);
    TestReleaseServer server;
    server.setCatalogue({{QStringLiteral("DAC"), release(QStringLiteral("1.06"))}});
    QVERIFY(server.start());
    server.setFault(fault);
    QElapsedTimer clock;
    clock.start();
    // Each fault, whether silence, a 404 or a 200 with no body, gives the caller an empty string.
    QCOMPARE(g_httpClass.postForm(releaseLookupUrl(), releaseLookupFields(QStringLiteral("DAC"), QString())), QString());
    // The silent row ends through the 2000 ms transfer time-out set in init, far below this bound.
    QVERIFY(clock.elapsed() < 30000);  // a silent server does not hold the caller for ever
    // postForm itself sends once and does not retry.
    QCOMPARE(server.requests().size(), 1);
}

void TestReleaseClient::postFormOverHttps()
{
    TestReleaseServer server(TestReleaseServer::Https);
    server.setCatalogue({{QStringLiteral("DAC"), release(QStringLiteral("1.06"))}});
    QVERIFY(server.start());
    QVERIFY(server.baseUrl().startsWith(QLatin1String("https://127.0.0.1:")));
    const Form fields = releaseLookupFields(QStringLiteral("DAC"), QStringLiteral("1.05"));

    {
        MessageCapture capture;
        // The server's certificate is not trusted by default, so the call fails with an empty
        // answer and a debug message that starts with "Network error:".
        QCOMPARE(g_httpClass.postForm(releaseLookupUrl(), fields), QString());
        bool told = false;
        for (const QString &message : MessageCapture::messages())
            told = told || message.startsWith(QLatin1String("Network error:"));
        QVERIFY2(told, qPrintable(MessageCapture::messages().join(QLatin1Char('|'))));
    }

    // The server's certificate is added as a CA for this process only, and the original default is
    // restored right after the call so that later tests check against the system's store again.
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = original;
    trusting.addCaCertificates(server.certificatePath());
    QSslConfiguration::setDefaultConfiguration(trusting);
    const QString answer = g_httpClass.postForm(releaseLookupUrl(), fields);
    QSslConfiguration::setDefaultConfiguration(original);
    QCOMPARE(parseReleaseInfo(answer).versionNumber, QStringLiteral("1.06"));
    QCOMPARE(server.requests().size(), 1);  // the refused handshake never reached a request
}

void TestReleaseClient::lookupAddress()
{
    // Without the variable, the lookup address is https and ends in the lookup path.
    qunsetenv("KESTRELUP_RELEASE_SERVER");
    QVERIFY(releaseLookupUrl().startsWith(QLatin1String("https://")));
    QVERIFY(releaseLookupUrl().endsWith(kLookupPath));
    qputenv("KESTRELUP_RELEASE_SERVER", "http://127.0.0.1:8080/");
    // The variable replaces the base address, and its trailing slash is not doubled before the
    // path.
    QCOMPARE(releaseLookupUrl(), QStringLiteral("http://127.0.0.1:8080/app/ota/getOtaInfo"));
    qunsetenv("KESTRELUP_RELEASE_SERVER");
}

void TestReleaseClient::releaseAnswers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("downUrl");
    QTest::addColumn<QString>("packageSize");
    QTest::addColumn<int>("code");

    // downUrl and packageSize are read only when they are JSON strings; code is read as a number.
    QTest::newRow("release") << R"({"code":200,"result":{"downUrl":"http://h/p.bin","packageSize":"9000"}})"
                             << "http://h/p.bin" << "9000" << 200;
    // A number for packageSize gives an empty string, not "9000".
    QTest::newRow("number where a text belongs") << R"({"code":200,"result":{"downUrl":"u","packageSize":9000}})"
                                                 << "u" << "" << 200;
    QTest::newRow("empty result") << R"({"code":0,"result":{}})" << "" << "" << 0;
    // A code given as the string "7" reads as 0, and a result that is an array gives empty fields.
    QTest::newRow("result not an object") << R"({"code":"7","result":["u"]})" << "" << "" << 0;
    QTest::newRow("not JSON") << "<html>busy</html>" << "" << "" << 0;
}

void TestReleaseClient::releaseAnswers()
{
    QFETCH(QString, answer);
    QFETCH(QString, downUrl);
    QFETCH(QString, packageSize);
    QFETCH(int, code);
    const ReleaseInfo info = parseReleaseInfo(answer);
    QCOMPARE(info.downUrl, downUrl);
    QCOMPARE(info.packageSize, packageSize);
    QCOMPARE(info.code, code);
    // In these rows the info counts as empty exactly when there is no downUrl and the code is 0.
    QCOMPARE(info.isEmpty(), downUrl.isEmpty() && code == 0);
}

void TestReleaseClient::refusedAnswers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("refused");
    // "Product isn't exist" in the answer refuses it, even with no "Servers error" present.
    QTest::newRow("unknown product") << R"({"code":500,"msg":"Product isn't exist"})" << true;
    // "Servers error" refuses wherever it appears in the answer, even inside a release's
    // description, but only in this exact letter case.
    QTest::newRow("inside a release text") << R"({"result":{"downUrl":"u","describes":"no Servers error here"}})" << true;
    QTest::newRow("outside JSON") << "Servers error" << true;
    QTest::newRow("other letter case") << "servers error" << false;
    QTest::newRow("release") << R"({"result":{"downUrl":"u"}})" << false;
}

void TestReleaseClient::refusedAnswers()
{
    QFETCH(QString, answer);
    QFETCH(bool, refused);
    QCOMPARE(isRefusedReleaseAnswer(answer), refused);
}

void TestReleaseClient::toolReleaseCheck_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QJsonValue>("entry");  // the catalogue's entry for "Tool"
    QTest::addColumn<bool>("offered");
    QTest::addColumn<QString>("body");

    const QString toolBody = QStringLiteral("deviceModel=Tool&deviceNumber=00%3A00%3A00%3A00%3A00%3A00%3A00%3A00"
                                            "&languageCode=zh-cn&productName=Tool&versionNumber=1.2");
    // The config from which checkNewVersion takes the tool's product name and version for its
    // lookup.
    const QByteArray config = R"({"productName":"Tool","version":"1.2"})";
    // First: a failed read keeps the values of an earlier one.
    QTest::newRow("no config file posts empty values")
        << QByteArray() << QJsonValue(release("1.3")) << false
        << QStringLiteral("deviceModel=&deviceNumber=00%3A00%3A00%3A00%3A00%3A00%3A00%3A00&languageCode=zh-cn"
                          "&productName=&versionNumber=");
    QTest::newRow("newer release") << config << QJsonValue(release("1.3")) << true << toolBody;
    // The server decides what is newer.
    QTest::newRow("same version still offered") << config << QJsonValue(release("1.2")) << true << toolBody;
    // An empty entry or a text that is not JSON offers nothing, but a request was still posted
    // with the full body.
    QTest::newRow("nothing offered") << config << QJsonValue(QJsonObject()) << false << toolBody;
    QTest::newRow("not JSON") << config << QJsonValue("Servers error") << false << toolBody;
}

void TestReleaseClient::toolReleaseCheck()
{
    QFETCH(QByteArray, config);
    QFETCH(QJsonValue, entry);
    QFETCH(bool, offered);
    QFETCH(QString, body);

    TestProgramFolder folder;
    // Without a config file the folder has none at all, which is the failed read of the first row.
    if (!config.isEmpty())
        folder.writeConfig(config);
    TestReleaseServer server;
    server.setCatalogue({{QStringLiteral("Tool"), entry}});
    QVERIFY(server.start());

    QCOMPARE(checkNewVersion(), offered);
    // value(0) gives an empty object, and so an empty body, if no request was recorded.
    QCOMPARE(server.requests().value(0).value("body").toString(), body);
    // A successful read stores the version globally; the empty case relies on no earlier row
    // having filled it.
    QCOMPARE(g_appConfig.version, config.isEmpty() ? QString() : QStringLiteral("1.2"));
}

void TestReleaseClient::lookupWorker()
{
    TestReleaseServer server;
    server.setCatalogue({{QStringLiteral("DAC"), release(QStringLiteral("1.06"), QStringLiteral("{base}/packages/p.bin"))}});
    QVERIFY(server.start());

    // The worker's inputs are set directly as members before start; it sends one threadMessage
    // carrying the raw answer and the version the device reported.
    downloadThread worker;
    worker.m_strProductName = QStringLiteral("DAC");
    worker.m_strFirmwareVer = QStringLiteral("1.05");
    worker.m_strDefaultVer = QStringLiteral("1.00");
    Emissions emissions = run(worker);
    QCOMPARE(emissions.messages.size(), 1);
    // The answer is passed along unparsed, so parsing it here gives the server's downUrl.
    QCOMPARE(parseReleaseInfo(emissions.messages[0]).downUrl, server.baseUrl() + QStringLiteral("/packages/p.bin"));
    QCOMPARE(emissions.versions, QStringList{"1.05"});

    // A device that reports no version is looked up with the table's.
    downloadThread unknown;
    unknown.m_strProductName = QStringLiteral("DAC");
    unknown.m_strDefaultVer = QStringLiteral("1.00");
    emissions = run(unknown);
    // With no firmware version set, the emitted version is empty, while the request below carried
    // m_strDefaultVer.
    QCOMPARE(emissions.versions, QStringList{QString()});
    // value(1) is this second worker's request, since the server keeps every request from this
    // test.
    QVERIFY(server.requests().value(1).value("body").toString().endsWith(QLatin1String("&versionNumber=1.00")));
}

void TestReleaseClient::lookupWorkerGivesUpAfterThreeAttempts()
{
    // 1000 ms per attempt keeps the three silent attempts to a few seconds.
    g_httpClass.setTransferTimeout(1000);
    TestReleaseServer server;
    QVERIFY(server.start());
    server.setFault(QStringLiteral("silent"));
    downloadThread worker;
    worker.m_strProductName = QStringLiteral("DAC");
    // After three failed attempts the worker sends no message at all.
    QCOMPARE(run(worker).messages, QStringList());
    QCOMPARE(server.requests().size(), 3);

    // The client says so, once, after its three attempts.
    server.clearRequests();
    // The third argument is the default version; attempts keeps its default, which this row shows
    // to be 3.
    const Outcome outcome = run(ReleaseRequest::lookup(QStringLiteral("DAC"), QString(), QStringLiteral("1.00")));
    QCOMPARE(outcome.results, 1);
    QCOMPARE(outcome.lookup.answer, QString());
    QCOMPARE(outcome.lookup.attempts, 3);
    QCOMPARE(server.requests().size(), 3);
    // The result came later from the event loop, not from within start.
    QVERIFY(!outcome.endedWithinStart);
}

void TestReleaseClient::lookupFailureTellsCauseAndAddress_data()
{
    QTest::addColumn<QString>("server");  // "http", "https" (not trusted) or "none"
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("failure");  // its start; empty: an answer arrived
    QTest::addColumn<QString>("answer");

    // Nothing is started on this local address, so the connection is refused.
    QTest::newRow("connection refused") << "none" << "" << "Connection refused" << "";
    QTest::newRow("time-out") << "http" << "silent" << "no answer in time" << "";
    QTest::newRow("404") << "http" << "404" << "HTTP 404" << "";
    QTest::newRow("empty answer") << "http" << "empty" << "empty answer" << "";
    // The https server's certificate is not trusted here, so the failure starts with "SSL".
    QTest::newRow("TLS refused") << "https" << "" << "SSL" << "";
    // Answers arrive; the session decides what they mean.
    QTest::newRow("error answer") << "http" << "" << "" << R"({"code":500,"msg":"Servers error","result":{}})";
    QTest::newRow("HTML") << "http" << "" << "" << "<html><body>Bad Gateway</body></html>";
}

void TestReleaseClient::lookupFailureTellsCauseAndAddress()
{
    QFETCH(QString, server);
    QFETCH(QString, fault);
    QFETCH(QString, failure);
    QFETCH(QString, answer);

    g_httpClass.setTransferTimeout(1000);
    TestReleaseServer stand(server == QLatin1String("https") ? TestReleaseServer::Https : TestReleaseServer::Http);
    // An answer given by the row is served raw as the catalogue entry, instead of a release
    // object.
    stand.setCatalogue({{QStringLiteral("DAC"), answer.isEmpty() ? release(QStringLiteral("1.06")) : QJsonValue(answer)}});
    QString base = QStringLiteral("http://127.0.0.1:9");
    if (server != QLatin1String("none")) {
        QVERIFY(stand.start());
        stand.setFault(fault);
        base = stand.baseUrl();
    } else {
        // With no server started, the release address is pointed at the local address by hand and
        // unset right after the run.
        qputenv("KESTRELUP_RELEASE_SERVER", base.toLatin1());
    }
    ReleaseRequest request = ReleaseRequest::lookup(QStringLiteral("DAC"), QStringLiteral("1.05"));
    // A single attempt keeps each failing row to one time-out at most.
    request.attempts = 1;
    const Outcome outcome = run(request);
    if (server == QLatin1String("none"))
        qunsetenv("KESTRELUP_RELEASE_SERVER");
    QCOMPARE(outcome.results, 1);
    // Answers that did arrive come back unchanged with no failure, even error JSON or HTML.
    QCOMPARE(outcome.lookup.answer, answer);
    QVERIFY2(failure.isEmpty() ? outcome.lookup.failure.isEmpty() : outcome.lookup.failure.startsWith(failure),
             qPrintable(outcome.lookup.failure));
    // Every failure reports the address it tried.
    QVERIFY2(outcome.lookup.url.startsWith(base), qPrintable(outcome.lookup.url));
}

void TestReleaseClient::download()
{
    TestProgramFolder folder;
    TestReleaseServer server;
    const QByteArray package(300 * 1024, 'p');
    const QString path = server.addPackage(QStringLiteral("DAC_v1.06.bin"), package);
    QVERIFY(server.start());
    // A damaged file already lies at the target; the download must replace it.
    const QString target = folder.writeFile(QStringLiteral("download/DAC/DAC_v1.06.bin"), "old and damaged");

    const Outcome outcome = run(ReleaseRequest::download(QUrl(server.baseUrl() + path), target));
    QCOMPARE(outcome.results, 1);
    QCOMPARE(int(outcome.result.kind), int(DownloadResult::Done));
    QCOMPARE(outcome.result.md5, TestReleaseServer::md5Of(package));
    QVERIFY(!outcome.percents.isEmpty());
    // Progress ends at exactly 100 and, as the loop checks, rises strictly within 0 to 100.
    QCOMPARE(outcome.percents.last(), 100);
    for (int i = 0; i < outcome.percents.size(); ++i) {
        const int percent = outcome.percents.at(i);
        QVERIFY2(percent >= 0 && percent <= 100 && (i == 0 || percent > outcome.percents.at(i - 1)), qPrintable(QString::number(percent)));
    }
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), package);
    // Only the package remains in the folder: nothing else is left beside it.
    QCOMPARE(QDir(folder.filePath(QStringLiteral("download/DAC"))).entryList(QDir::Files), QStringList{"DAC_v1.06.bin"});
}

void TestReleaseClient::downloadFailuresLeaveNoPackage_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("target");  // relative to the program folder
    // Only {package} is replaced in these rows; the other addresses are used as written.
    QTest::addColumn<QString>("url");     // "{base}" is the server, "{package}" its package
    QTest::addColumn<QString>("packageSize");
    // The limit in bytes is set through setMaxPackageBytes for this row and reset to 0 after the
    // run.
    QTest::addColumn<int>("cap");         // bytes; 0 keeps the default
    QTest::addColumn<int>("kind");

    const QString target = QStringLiteral("download/DAC/p.bin");
    const QString served = QStringLiteral("{package}");
    const int failed = DownloadResult::Failed;
    const int damaged = DownloadResult::Damaged;
    QTest::newRow("404") << "404" << target << served << "" << 0 << failed;
    QTest::newRow("dropped halfway") << "drop" << target << served << "" << 0 << failed;
    QTest::newRow("empty body") << "empty" << target << served << "" << 0 << failed;
    QTest::newRow("silent, cut by the transfer time-out") << "silent" << target << served << "" << 0 << failed;
    // Nothing listens on this local address.
    QTest::newRow("server unreachable") << "" << target << "http://127.0.0.1:1/p.bin" << "" << 0 << failed;
    // download/none is never created, so the file cannot be written.
    QTest::newRow("folder missing") << "" << QStringLiteral("download/none/p.bin") << served << "" << 0 << failed;
    // Without a size told, a hang-up ends the body: only the release's size shows the cut.
    QTest::newRow("close-delimited body cut short") << "cut" << target << served << "204800" << 0 << damaged;
    // The package is 200 KiB while the release claims 1000 bytes, so it is judged Damaged whether
    // the size is announced or only streamed.
    QTest::newRow("announces more than packageSize") << "" << target << served << "1000" << 0 << damaged;
    QTest::newRow("streams more than packageSize") << "nolength" << target << served << "1000" << 0 << damaged;
    // 200 KiB streamed without a length goes past a 100 KiB cap.
    QTest::newRow("over the cap") << "nolength" << target << served << "" << 100 * 1024 << damaged;
    // In these rows, addresses that are not HTTP fail without any transfer.
    QTest::newRow("file:// address") << "" << target << "file:///etc/hostname" << "" << 0 << failed;
    QTest::newRow("ftp address") << "" << target << "ftp://127.0.0.1:1/p.bin" << "" << 0 << failed;
}

void TestReleaseClient::downloadFailuresLeaveNoPackage()
{
    QFETCH(QString, fault);
    QFETCH(QString, target);
    QFETCH(QString, url);
    QFETCH(QString, packageSize);
    QFETCH(int, cap);
    QFETCH(int, kind);

    TestProgramFolder folder;
    QDir().mkpath(folder.filePath(QStringLiteral("download/DAC")));
    TestReleaseServer server;
    const QString path = server.addPackage(QStringLiteral("p.bin"), QByteArray(200 * 1024, 'p'));
    // The trickle options pace the body so that faults such as drop and silent hit it
    // mid-transfer.
    QVERIFY(server.start({QStringLiteral("--trickle-bytes"), QStringLiteral("32768"), QStringLiteral("--trickle-ms"),
                          QStringLiteral("5")}));
    server.setFault(fault);
    // The cap is global to ReleaseClient, so it is reset to its default as soon as the run is
    // over.
    ReleaseClient::setMaxPackageBytes(cap);

    ReleaseRequest request
        = ReleaseRequest::download(QUrl(QString(url).replace(QStringLiteral("{package}"), server.baseUrl() + path)),
                                   folder.filePath(target));
    request.packageSize = packageSize;
    const Outcome outcome = run(request);
    ReleaseClient::setMaxPackageBytes(0);
    QCOMPARE(outcome.results, 1);
    // Even a request refused before any transfer is answered from the event loop.
    QVERIFY(!outcome.endedWithinStart);
    QVERIFY(!outcome.result.reason.isEmpty());
    QCOMPARE(int(outcome.result.kind), kind);
    // Neither the target nor any hidden partial file survives a failure.
    QCOMPARE(QDir(folder.filePath(QStringLiteral("download/DAC"))).entryList(QDir::Files | QDir::Hidden), QStringList());
    // One download fetches once; Qt itself may send a request again once when the
    // connection drops or closes under it.
    if (!fault.isEmpty()) {
        // Rows without a fault, such as the unreachable, missing-folder and oversized ones, skip
        // the count.
        const int requests = server.packageRequests();
        const bool closes = fault == QLatin1String("drop") || fault == QLatin1String("cut");
        QVERIFY2(requests == 1 || (closes && requests == 2), qPrintable(QString::number(requests)));
    }
}

void TestReleaseClient::downloadFailureTellsStatusAndAddress_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("packageSize");
    QTest::addColumn<bool>("reachable");

    // An error page is no package, whatever its size: never "damaged".
    QTest::newRow("404") << "404" << "" << true;
    // Even when the release names a size, a 404 stays Failed, never Damaged.
    QTest::newRow("404 where the release names a size") << "404" << "204800" << true;
    QTest::newRow("connection refused") << "" << "" << false;
}

void TestReleaseClient::downloadFailureTellsStatusAndAddress()
{
    QFETCH(QString, fault);
    QFETCH(QString, packageSize);
    QFETCH(bool, reachable);

    TestProgramFolder folder;
    QDir().mkpath(folder.filePath(QStringLiteral("download/DAC")));
    TestReleaseServer server;
    const QString path = server.addPackage(QStringLiteral("p.bin"), QByteArray(200 * 1024, 'p'));
    QVERIFY(server.start());
    server.setFault(fault);
    const QUrl url(reachable ? server.baseUrl() + path : QStringLiteral("http://127.0.0.1:9/p.bin"));
    ReleaseRequest request = ReleaseRequest::download(url, folder.filePath(QStringLiteral("download/DAC/p.bin")));
    request.packageSize = packageSize;
    const Outcome outcome = run(request);
    QCOMPARE(int(outcome.result.kind), int(DownloadResult::Failed));
    // The reason is exactly the status followed by the address in its display form.
    if (reachable)
        QCOMPARE(outcome.result.reason, QStringLiteral("HTTP 404 for ") + url.toDisplayString());
    else
        QVERIFY2(outcome.result.reason.contains(QLatin1String("refused")), qPrintable(outcome.result.reason));
}

void TestReleaseClient::cachedPackageNeedsProof_data()
{
    // md5Code is edited in place: the placeholder is replaced by the cached file's real MD5.
    QTest::addColumn<QString>("md5Code");  // "<digest>" is the cached file's
    QTest::addColumn<bool>("releaseKey");
    QTest::addColumn<bool>("reused");

    QTest::newRow("digest matches") << "<digest>" << false << true;
    QTest::newRow("digest differs") << "0123456789abcdef0123456789abcdef" << false << false;
    // Nothing proves a file that no digest names: a cut one would be flashed for ever.
    QTest::newRow("no digest") << "" << false << false;
    // Under a release key only a signature proves a package, and it is checked as it arrives.
    QTest::newRow("release key installed") << "<digest>" << true << false;
}

void TestReleaseClient::cachedPackageNeedsProof()
{
    QFETCH(QString, md5Code);
    QFETCH(bool, releaseKey);
    QFETCH(bool, reused);

    TestProgramFolder folder;
    const QByteArray cached("cached package");
    const QString path = folder.writeFile(QStringLiteral("download/DAC/DAC_v1.06.bin"), cached);
    // Any key installed here is a good one; plan then no longer trusts a digest alone.
    if (releaseKey)
        folder.writeFile(QStringLiteral("setting/release.pub"), MinisignFixture().publicKey());
    ReleaseInfo release;
    release.fileName = QStringLiteral("DAC_v1.06.bin");
    release.md5Code = md5Code.replace(QStringLiteral("<digest>"),
                                      QString::fromLatin1(QCryptographicHash::hash(cached, QCryptographicHash::Md5).toHex()));
    // plan decides from the release, the device folder name and the download root, without any
    // network.
    const NetworkUpgrade::Plan plan = NetworkUpgrade().plan(release, QStringLiteral("DAC"), folder.filePath(QStringLiteral("download")));
    // The path is the same in every row, whether the file is reused or fetched again.
    QCOMPARE(plan.path, path);
    QCOMPARE(plan.step, reused ? NetworkUpgrade::Step::FlashCached : NetworkUpgrade::Step::Download);
    // A cached file that is not reused is deleted, so the download starts from nothing.
    QCOMPARE(QFile::exists(path), reused);
}

void TestReleaseClient::signedDownloads_data()
{
    QTest::addColumn<QString>("key");        // setting/release.pub: "", "release", "broken"
    QTest::addColumn<QString>("signature");  // the .minisig served beside the package
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("problem");

    const int done = DownloadResult::Done;
    const int unsigned_ = DownloadResult::Unsigned;
    const int none = int(DownloadResult::Signature::None);
    const int missing = int(DownloadResult::Signature::Missing);
    const int malformed = int(DownloadResult::Signature::Malformed);
    const int wrong = int(DownloadResult::Signature::Wrong);
    // Without a key the .minisig is never read, so even a signature for another file passes.
    QTest::newRow("no key, unsigned") << "" << "none" << done << none;
    QTest::newRow("no key, a wrong signature is not read") << "" << "other file" << done << none;
    // A key accepts both prehashed and legacy signatures.
    QTest::newRow("prehashed") << "release" << "prehashed" << done << none;
    QTest::newRow("legacy") << "release" << "legacy" << done << none;
    // With a key, a missing .minisig is Missing; a signature for other bytes, another key, an
    // edited comment or a changed byte is Wrong; bytes that are not a signature are Malformed.
    QTest::newRow("no .minisig") << "release" << "none" << unsigned_ << missing;
    QTest::newRow("another file's signature") << "release" << "other file" << unsigned_ << wrong;
    QTest::newRow("another key's signature") << "release" << "other key" << unsigned_ << wrong;
    QTest::newRow("trusted comment changed") << "release" << "comment changed" << unsigned_ << wrong;
    QTest::newRow("signature bytes changed") << "release" << "bit flipped" << unsigned_ << wrong;
    QTest::newRow("corrupted signature") << "release" << "garbage" << unsigned_ << malformed;
    // A key that cannot be read must not let unsigned packages through.
    QTest::newRow("unreadable key") << "broken" << "prehashed" << int(DownloadResult::KeyRefused) << none;
}

void TestReleaseClient::signedDownloads()
{
    QFETCH(QString, key);
    QFETCH(QString, signature);
    QFETCH(int, kind);
    QFETCH(int, problem);

    // Static, so the two key pairs are made once for all rows instead of once per row.
    static const MinisignFixture maker;
    static const MinisignFixture stranger;
    QVERIFY(maker.isValid() && stranger.isValid());
    TestProgramFolder folder;
    if (key == QLatin1String("release"))
        folder.writeFile(QStringLiteral("setting/release.pub"), maker.publicKey());
    else if (key == QLatin1String("broken"))
        folder.writeFile(QStringLiteral("setting/release.pub"), "untrusted comment: cut\nRWQ\n");
    QDir().mkpath(folder.filePath(QStringLiteral("download/DAC")));

    // Many reads long and never the same twice, so a chunk hashed twice, skipped or out
    // of order in any of the digests changes its result.
    QByteArray package(3 * 1024 * 1024 + 7, Qt::Uninitialized);
    // A fixed seed gives the same bytes on every run.
    QRandomGenerator(22).fillRange(reinterpret_cast<quint32 *>(package.data()), package.size() / 4);
    // The claims match the request made below, so in these rows only the signature differs.
    const QString claims = claimsOf(package, QStringLiteral("DAC"), QStringLiteral("1.07"), 1);
    QByteArray minisig;
    // The second argument of sign picks the legacy form; comment changed and bit flipped start
    // from a good prehashed signature and change it afterwards.
    if (signature == QLatin1String("prehashed") || signature == QLatin1String("comment changed")
        || signature == QLatin1String("bit flipped"))
        minisig = maker.sign(package, false, claims);
    else if (signature == QLatin1String("legacy"))
        minisig = maker.sign(package, true, claims);
    else if (signature == QLatin1String("other file"))
        minisig = maker.sign(package + "x", false, claims);
    else if (signature == QLatin1String("other key"))
        minisig = stranger.sign(package, false, claims);
    else if (signature == QLatin1String("garbage"))
        minisig = "untrusted comment: x\n!!not base64!!\ntrusted comment: y\nAAAA\n";
    // Only the text of the trusted comment changes, so the signature no longer covers it.
    if (signature == QLatin1String("comment changed"))
        minisig.replace("version=1.07", "version=1.08");
    if (signature == QLatin1String("bit flipped")) {
        // A character of the signature's base64 (line 2), past the algorithm and key id.
        QList<QByteArray> lines = minisig.split('\n');
        QByteArray &line = lines[1];
        // The character at index 40 always changes, since A becomes B and anything else becomes A.
        line[40] = line[40] == 'A' ? 'B' : 'A';
        minisig = lines.join('\n');
    }

    TestReleaseServer server;
    const QString path = server.addPackage(QStringLiteral("DAC_v1.07.bin"), package);
    // In the none row no .minisig is served, so the client finds none beside the package.
    if (!minisig.isEmpty())
        server.addPackage(QStringLiteral("DAC_v1.07.bin.minisig"), minisig);
    QVERIFY(server.start());

    MessageCapture capture;
    ReleaseRequest request
        = ReleaseRequest::download(QUrl(server.baseUrl() + path), folder.filePath(QStringLiteral("download/DAC/DAC_v1.07.bin")));
    // Size, model and version match the claims, so any refusal comes from the signature or the
    // key.
    request.packageSize = QString::number(package.size());
    request.model = QStringLiteral("DAC");
    request.versionNumber = QStringLiteral("1.07");
    const Outcome emissions = run(request);
    const int done = DownloadResult::Done;
    QCOMPARE(int(emissions.result.kind), kind);
    QCOMPARE(int(emissions.result.signature), problem);
    // Only a Done download leaves the package at its path.
    QCOMPARE(QFile::exists(request.path), kind == done);
    // The digests go to the log with the package's name, whatever the outcome.
    const QString sha256 = QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
    // The digests are reported even when a flipped signature is refused, and the log names the
    // package with its SHA-256.
    if (kind == done || signature == QLatin1String("bit flipped")) {
        QCOMPARE(emissions.result.sha256, sha256);
        QCOMPARE(emissions.result.md5, QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Md5).toHex()));
        QVERIFY(!capture.messages().filter(QStringLiteral("DAC_v1.07.bin")).filter(sha256).isEmpty());
    }
    // The trusted comment is reported and logged only when a key checked it.
    if (kind == done && key == QLatin1String("release")) {
        QCOMPARE(emissions.result.trustedComment, claims);
        QVERIFY(!capture.messages().filter(claims).isEmpty());
    }
    if (kind != done)
        QCOMPARE(QDir(folder.filePath(QStringLiteral("download/DAC"))).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestReleaseClient::signedClaims_data()
{
    QTest::addColumn<QString>("model");    // claimed
    QTest::addColumn<QString>("version");  // claimed; 1.07 is offered
    QTest::addColumn<int>("seq");          // claimed; 100 was accepted before
    QTest::addColumn<int>("expiresIn");    // days from today, UTC
    QTest::addColumn<QString>("change");   // of the signed comment or its signature
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("claims");
    QTest::addColumn<int>("highest");      // the seq kept afterwards

    const int done = DownloadResult::Done;
    const int refused = DownloadResult::ClaimsRefused;
    const int ok = int(ClaimsVerdict::Ok);
    // 101 above the 100 already accepted raises the kept seq, while an equal seq is accepted and
    // leaves 100.
    QTest::newRow("all hold") << "DAC" << "1.07" << 101 << 30 << "" << done << ok << 101;
    QTest::newRow("equal seq") << "DAC" << "1.07" << 100 << 30 << "" << done << ok << 100;
    // An expiry of today still holds; yesterday's is Expired.
    QTest::newRow("its last valid day") << "DAC" << "1.07" << 101 << 0 << "" << done << ok << 101;
    // Refused packages claim a higher seq: none of them may raise the sequence.
    const int wrongModel = int(ClaimsVerdict::WrongModel);
    // The model must match exactly: another name, a longer name containing DAC, or another letter
    // case are all WrongModel.
    QTest::newRow("another model") << "Q9Z" << "1.07" << 200 << 30 << "" << refused << wrongModel << 100;
    QTest::newRow("model as a substring") << "BTDAC" << "1.07" << 200 << 30 << "" << refused << wrongModel << 100;
    QTest::newRow("model in another case") << "dac" << "1.07" << 200 << 30 << "" << refused << wrongModel << 100;
    QTest::newRow("another version") << "DAC" << "1.06" << 200 << 30 << "" << refused << int(ClaimsVerdict::WrongVersion)
                                     << 100;
    QTest::newRow("lower seq") << "DAC" << "1.07" << 99 << 30 << "" << refused << int(ClaimsVerdict::Replayed) << 100;
    QTest::newRow("expired") << "DAC" << "1.07" << 200 << -1 << "" << refused << int(ClaimsVerdict::Expired) << 100;
    QTest::newRow("claimed size differs") << "DAC" << "1.07" << 200 << 30 << "size" << refused
                                          << int(ClaimsVerdict::WrongSize) << 100;
    // A comment missing one claim, or a plain comment with none, is MissingClaim.
    QTest::newRow("a claim missing") << "DAC" << "1.07" << 200 << 30 << "drop seq" << refused
                                     << int(ClaimsVerdict::MissingClaim) << 100;
    QTest::newRow("no claims") << "DAC" << "1.07" << 200 << 30 << "no claims" << refused
                               << int(ClaimsVerdict::MissingClaim) << 100;
    // Another model's signed comment, re-aimed at this one after signing.
    QTest::newRow("tampered comment") << "Q9Z" << "1.07" << 200 << 30 << "tamper" << int(DownloadResult::Unsigned) << ok
                                      << 100;
}

void TestReleaseClient::signedClaims()
{
    QFETCH(QString, model);
    QFETCH(QString, version);
    QFETCH(int, seq);
    QFETCH(int, expiresIn);
    QFETCH(QString, change);
    QFETCH(int, kind);
    QFETCH(int, claims);
    QFETCH(int, highest);

    static const MinisignFixture maker;
    QVERIFY(maker.isValid());
    TestProgramFolder folder;
    folder.writeFile(QStringLiteral("setting/release.pub"), maker.publicKey());
    QDir().mkpath(folder.filePath(QStringLiteral("download/DAC")));

    // The earlier 1.06 release, signed with seq 100, is fetched first so the sequence file starts
    // at 100.
    const QByteArray earlier(4096, 'e');
    QByteArray package(8192, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(package.data()), package.size() / 4);
    const QDate today = QDateTime::currentDateTimeUtc().date();
    QString comment = claimsOf(package, model, version, quint64(seq), today.addDays(expiresIn));
    if (change == QLatin1String("size"))
        comment.replace(QStringLiteral("size=8192"), QStringLiteral("size=8193"));
    else if (change == QLatin1String("drop seq"))
        comment.remove(QRegularExpression(QStringLiteral(" seq=\\d+")));
    else if (change == QLatin1String("no claims"))
        comment = QStringLiteral("DAC firmware 1.07");
    QByteArray minisig = maker.sign(package, false, comment);
    if (change == QLatin1String("tamper"))
        minisig.replace("model=Q9Z", "model=DAC");

    TestReleaseServer server;
    const QString earlierPath = server.addPackage(QStringLiteral("DAC_v1.06.bin"), earlier);
    server.addPackage(QStringLiteral("DAC_v1.06.bin.minisig"),
                      maker.sign(earlier, false, claimsOf(earlier, QStringLiteral("DAC"), QStringLiteral("1.06"), 100)));
    const QString packagePath = server.addPackage(QStringLiteral("DAC_v1.07.bin"), package);
    server.addPackage(QStringLiteral("DAC_v1.07.bin.minisig"), minisig);
    QVERIFY(server.start());

    // Each download on a client of its own, as after a restart: only the sequence file remembers.
    const auto fetch = [&](const QString &path, const QString &offered, const QByteArray &bytes) {
        ReleaseRequest request = ReleaseRequest::download(
            QUrl(server.baseUrl() + path), folder.filePath(QStringLiteral("download/DAC/") + QFileInfo(path).fileName()));
        request.model = QStringLiteral("DAC");
        request.versionNumber = offered;
        request.packageSize = QString::number(bytes.size());
        return run(request).result;
    };
    // Sets the kept seq to 100 for this key and model.
    QCOMPARE(int(fetch(earlierPath, QStringLiteral("1.06"), earlier).kind), int(DownloadResult::Done));

    const DownloadResult result = fetch(packagePath, QStringLiteral("1.07"), package);
    QCOMPARE(int(result.kind), kind);
    QCOMPARE(int(result.claims), claims);
    QCOMPARE(QFile::exists(folder.filePath(QStringLiteral("download/DAC/DAC_v1.07.bin"))), kind == DownloadResult::Done);
    if (kind == DownloadResult::Done)
        QCOMPARE(result.trustedComment, comment);

    // The highest seq is kept per key id and model.
    const SequenceStore::Highest kept = SequenceStore(folder.filePath(QStringLiteral("setting")))
                                            .highest(parseMinisignKey(maker.publicKey()).keyId, QStringLiteral("DAC"));
    // known is false when the file could not be read, and reason then says why.
    QVERIFY2(kept.known, qPrintable(kept.reason));
    QCOMPARE(kept.seq.value_or(0), quint64(highest));
    // Once a newer release was taken, the earlier one, offered again, is a replay.
    const DownloadResult again = fetch(earlierPath, QStringLiteral("1.06"), earlier);
    // An equal seq passes again, so only rows that raised the seq above 100 make the earlier
    // package a Replayed refusal.
    QCOMPARE(int(again.kind), highest > 100 ? int(DownloadResult::ClaimsRefused) : int(DownloadResult::Done));
    if (highest > 100)
        QCOMPARE(int(again.claims), int(ClaimsVerdict::Replayed));
}

// A sequence file that cannot be read proves nothing about replays: the package is
// refused and the file left as it is, never started afresh.
void TestReleaseClient::unreadableSequenceRefuses()
{
    static const MinisignFixture maker;
    QVERIFY(maker.isValid());
    TestProgramFolder folder;
    folder.writeFile(QStringLiteral("setting/release.pub"), maker.publicKey());
    // A sequence file that is not JSON.
    const QString sequence = folder.writeFile(QStringLiteral("setting/") + SequenceStore::fileName(), "{not json");
    const QByteArray package(4096, 'q');
    TestReleaseServer server;
    const QString path = server.addPackage(QStringLiteral("DAC_v1.07.bin"), package);
    server.addPackage(QStringLiteral("DAC_v1.07.bin.minisig"),
                      maker.sign(package, false, claimsOf(package, QStringLiteral("DAC"), QStringLiteral("1.07"), 5)));
    QVERIFY(server.start());
    const QString target = folder.filePath(QStringLiteral("download/DAC/DAC_v1.07.bin"));
    QDir().mkpath(QFileInfo(target).path());
    ReleaseRequest request = ReleaseRequest::download(QUrl(server.baseUrl() + path), target);
    request.model = QStringLiteral("DAC");
    request.versionNumber = QStringLiteral("1.07");
    const DownloadResult result = run(request).result;
    QCOMPARE(int(result.kind), int(DownloadResult::ClaimsRefused));
    QCOMPARE(int(result.claims), int(ClaimsVerdict::Replayed));
    // The reason names the sequence file's path.
    QVERIFY2(result.reason.contains(sequence), qPrintable(result.reason));
    QVERIFY(!QFile::exists(target));
    // The file is left byte for byte as it was.
    QCOMPARE(readWholeFile(sequence), QByteArray("{not json"));
}

void TestReleaseClient::releaseKeyStates_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("link to a good key") << "link";
    QTest::newRow("dangling link") << "dangling";
    QTest::newRow("folder") << "folder";
    QTest::newRow("empty") << "empty";
    QTest::newRow("malformed") << "malformed";
    QTest::newRow("unreadable") << "unreadable";
}

// Whatever lies at setting/release.pub that is not a readable key refuses every
// download before anything is fetched, naming the file; it never turns signatures off.
void TestReleaseClient::releaseKeyStates()
{
    QFETCH(QString, state);
    // Root reads files whatever their permissions, so the unreadable case cannot be set up.
    if (state == QLatin1String("unreadable") && ::geteuid() == 0)
        QSKIP("root reads any file");

    TestProgramFolder folder;
    const QString keyPath = folder.filePath(QStringLiteral("setting/release.pub"));
    // A good key placed elsewhere, which the link row points to; even a link to it is refused.
    const QString elsewhere = folder.writeFile(QStringLiteral("keys/release.pub"), MinisignFixture().publicKey());
    if (state == QLatin1String("link"))
        QVERIFY(QFile::link(elsewhere, keyPath));
    else if (state == QLatin1String("dangling"))
        QVERIFY(QFile::link(folder.filePath(QStringLiteral("keys/gone.pub")), keyPath));
    else if (state == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(keyPath));
    else if (state == QLatin1String("empty"))
        folder.writeFile(QStringLiteral("setting/release.pub"), QByteArray());
    else if (state == QLatin1String("malformed"))
        folder.writeFile(QStringLiteral("setting/release.pub"), "untrusted comment: minisign public key\nnot a key\n");
    else if (state == QLatin1String("unreadable"))
        QVERIFY(QFile(folder.writeFile(QStringLiteral("setting/release.pub"), MinisignFixture().publicKey()))
                    .setPermissions(QFileDevice::WriteOwner));

    // An unsigned package with its digest: all it would take without a key.
    const QByteArray package(4096, 'u');
    TestReleaseServer server;
    const QString path = server.addPackage(QStringLiteral("DAC_v1.07.bin"), package);
    QVERIFY(server.start());
    const QString target = folder.filePath(QStringLiteral("download/DAC/DAC_v1.07.bin"));
    QDir().mkpath(QFileInfo(target).path());
    ReleaseRequest request = ReleaseRequest::download(QUrl(server.baseUrl() + path), target);
    // A correct MD5: without a key this alone would be enough.
    request.expectedMd5 = TestReleaseServer::md5Of(package);
    request.model = QStringLiteral("DAC");
    request.versionNumber = QStringLiteral("1.07");
    const DownloadResult result = run(request).result;
    QCOMPARE(int(result.kind), int(DownloadResult::KeyRefused));
    // The reason names setting/release.pub.
    QVERIFY2(result.reason.contains(keyPath), qPrintable(result.reason));
    QVERIFY(!QFile::exists(target));
    // The refusal comes before the package is requested at all.
    QCOMPARE(server.packageRequests(), 0);

    // Nor does a copy on disk pass on its digest alone.
    QFile cached(target);
    QVERIFY(cached.open(QIODevice::WriteOnly) && cached.write(package) == package.size());
    cached.close();
    ReleaseInfo release;
    release.fileName = QStringLiteral("DAC_v1.07.bin");
    release.md5Code = TestReleaseServer::md5Of(package);
    // With the key in this state, a cached copy that matches its digest is still planned for
    // download.
    QCOMPARE(NetworkUpgrade().plan(release, QStringLiteral("DAC"), folder.filePath(QStringLiteral("download"))).step,
             NetworkUpgrade::Step::Download);
}

void TestReleaseClient::closeDelimitedBody_data()
{
    // The fault is set only on the package's path, so any .minisig is served normally.
    QTest::addColumn<QString>("fault");  // "cut": half, no length, hang-up; "nolength": whole, no length
    QTest::addColumn<QString>("proof");  // none, md5, size, signed
    QTest::addColumn<int>("kind");

    const int done = DownloadResult::Done;
    const int failed = DownloadResult::Failed;
    const int damaged = DownloadResult::Damaged;
    // A cut body with no proof is Failed, not Damaged. With md5 or packageSize the cut shows as
    // Damaged, and under a key it shows as Unsigned.
    QTest::newRow("cut, no proof") << "cut" << "none" << failed;
    QTest::newRow("cut, md5Code") << "cut" << "md5" << damaged;
    QTest::newRow("cut, packageSize") << "cut" << "size" << damaged;
    QTest::newRow("cut, signed") << "cut" << "signed" << int(DownloadResult::Unsigned);
    // A whole body without a length is still Failed when nothing proves it complete.
    QTest::newRow("whole, no proof") << "nolength" << "none" << failed;
    QTest::newRow("whole, md5Code") << "nolength" << "md5" << done;
    QTest::newRow("whole, packageSize") << "nolength" << "size" << done;
    QTest::newRow("whole, signed") << "nolength" << "signed" << done;
    // A Content-Length alone proves the body whole.
    QTest::newRow("Content-Length, no other proof") << "" << "none" << done;
}

// A body that ends when the server hangs up cannot tell a cut from its end: without a
// key, only a digest or a length proves it whole.
void TestReleaseClient::closeDelimitedBody()
{
    QFETCH(QString, fault);
    QFETCH(QString, proof);
    QFETCH(int, kind);

    static const MinisignFixture maker;
    TestProgramFolder folder;
    // Small: the stand-in sends a body without a length 512 bytes every 200 ms.
    QByteArray package(4096, Qt::Uninitialized);
    // 4096 bytes at 512 bytes per 200 ms make eight pieces over about 1.6 s, with no gap near the
    // 2000 ms idle time-out.
    QRandomGenerator(31).fillRange(reinterpret_cast<quint32 *>(package.data()), package.size() / 4);
    TestReleaseServer server;
    const QString path = server.addPackage(QStringLiteral("DAC_v1.07.bin"), package);
    if (proof == QLatin1String("signed")) {
        folder.writeFile(QStringLiteral("setting/release.pub"), maker.publicKey());
        server.addPackage(QStringLiteral("DAC_v1.07.bin.minisig"),
                          maker.sign(package, false, claimsOf(package, QStringLiteral("DAC"), QStringLiteral("1.07"), 1)));
    }
    QVERIFY(server.start());
    server.setFault(fault, QStringLiteral("/packages/DAC_v1.07.bin"));

    const QString target = folder.filePath(QStringLiteral("download/DAC/DAC_v1.07.bin"));
    QDir().mkpath(QFileInfo(target).path());
    ReleaseRequest request = ReleaseRequest::download(QUrl(server.baseUrl() + path), target);
    request.model = QStringLiteral("DAC");
    request.versionNumber = QStringLiteral("1.07");
    if (proof == QLatin1String("md5"))
        request.expectedMd5 = TestReleaseServer::md5Of(package);
    else if (proof == QLatin1String("size"))
        request.packageSize = QString::number(package.size());
    const DownloadResult result = run(request).result;
    QCOMPARE(int(result.kind), kind);
    QCOMPARE(QFile::exists(target), kind == DownloadResult::Done);
    // Both rows without proof fail with exactly this reason.
    if (proof == QLatin1String("none") && kind == DownloadResult::Failed)
        QCOMPARE(result.reason, QStringLiteral("the server sent neither a length nor a digest"));
}

void TestReleaseClient::httpsVerified_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::newRow("test CA trusted") << true;
    QTest::newRow("untrusted certificate") << false;
}

// The system's store decides, as Qt has it by default; the test trusts its own CA in
// this process only, as a system would that installed it.
void TestReleaseClient::httpsVerified()
{
    QFETCH(bool, trusted);
    TestProgramFolder folder;
    const QByteArray package(4096, 's');
    TestReleaseServer server(TestReleaseServer::Https);
    const QString path = server.addPackage(QStringLiteral("DAC_v1.07.bin"), package);
    server.setCatalogue({{QStringLiteral("DAC"), release(QStringLiteral("1.07"), QStringLiteral("{base}") + path)}});
    QVERIFY(server.start());

    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    if (trusted) {
        QSslConfiguration trusting = original;
        trusting.addCaCertificates(server.certificatePath());
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ReleaseRequest lookup = ReleaseRequest::lookup(QStringLiteral("DAC"), QStringLiteral("1.05"));
    // One attempt, so the untrusted row fails after a single handshake.
    lookup.attempts = 1;
    const LookupResult answer = run(lookup).lookup;
    const QString target = folder.filePath(QStringLiteral("download/DAC/DAC_v1.07.bin"));
    QDir().mkpath(QFileInfo(target).path());
    ReleaseRequest download = ReleaseRequest::download(QUrl(server.baseUrl() + path), target);
    download.expectedMd5 = TestReleaseServer::md5Of(package);
    const DownloadResult result = run(download).result;
    QSslConfiguration::setDefaultConfiguration(original);

    // An untrusted lookup yields no answer, so its parsed version is empty.
    QCOMPARE(parseReleaseInfo(answer.answer).versionNumber, trusted ? QStringLiteral("1.07") : QString());
    QCOMPARE(int(result.kind), trusted ? int(DownloadResult::Done) : int(DownloadResult::Failed));
    QCOMPARE(QFile::exists(target), trusted);
    if (!trusted) {
        // The handshake's own reason, and no request ever reached the server.
        QVERIFY2(result.reason.contains(QLatin1String("SSL"), Qt::CaseInsensitive), qPrintable(result.reason));
        // Neither the lookup nor the download reached the server as a request.
        QCOMPARE(server.requests().size(), 0);
    }
}

void TestReleaseClient::downloadWithoutAnnouncedSize()
{
    TestProgramFolder folder;
    TestReleaseServer server;
    const QString path = server.addPackage(QStringLiteral("p.bin"), QByteArray(256 * 1024, 'p'));
    QVERIFY(server.start({QStringLiteral("--trickle-bytes"), QStringLiteral("16384"), QStringLiteral("--trickle-ms"),
                          QStringLiteral("20")}));
    server.setFault(QStringLiteral("nolength"));
    downloadThread worker;
    worker.m_url = QUrl(server.baseUrl() + path);
    worker.m_strFilePath = folder.filePath(QStringLiteral("download/p.bin"));
    // The digest proves the close-delimited body complete.
    worker.m_strExpectedMd5 = TestReleaseServer::md5Of(QByteArray(256 * 1024, 'p'));
    // Qt's last report gives the size it found; the ones before it had none.
    QCOMPARE(run(worker).messages, (QStringList{"100", "download finish"}));
    QCOMPARE(QFileInfo(worker.m_strFilePath).size(), 256 * 1024);
    // Removed so that the client below fetches into an empty place.
    QVERIFY(QFile::remove(worker.m_strFilePath));
    ReleaseRequest request = ReleaseRequest::download(worker.m_url, worker.m_strFilePath);
    request.expectedMd5 = worker.m_strExpectedMd5;
    const Outcome outcome = run(request);
    // The client likewise reports only 100.
    QCOMPARE(outcome.percents, QList<int>{100});
    QCOMPARE(int(outcome.result.kind), int(DownloadResult::Done));
}

void TestReleaseClient::workerDestroyedMidDownload()
{
    TestProgramFolder folder;
    TestReleaseServer server;
    const QString path = server.addPackage(QStringLiteral("p.bin"), QByteArray(64 * 1024, 'p'));
    // 256 bytes at a time keep 64 KiB transferring long after the first message.
    QVERIFY(server.start({QStringLiteral("--trickle-bytes"), QStringLiteral("256")}));
    server.setFault(QStringLiteral("trickle"));
    const QString target = folder.filePath(QStringLiteral("download/p.bin"));
    {
        auto *worker = new downloadThread;
        worker->m_url = QUrl(server.baseUrl() + path);
        worker->m_strFilePath = target;
        QSignalSpy messages(worker, &downloadThread::threadMessage);
        worker->start(QThread::InheritPriority);
        // The first progress message shows that the transfer is under way before the worker is
        // deleted.
        QTRY_VERIFY_WITH_TIMEOUT(!messages.isEmpty(), 20000);
        delete worker;  // interrupts the transfer and waits for the thread
    }
    // Neither the target nor any hidden partial file is left.
    QCOMPARE(QDir(folder.filePath(QStringLiteral("download"))).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestReleaseClient::clientCancelledMidDownload()
{
    TestProgramFolder folder;
    TestReleaseServer server;
    const QByteArray package(64 * 1024, 'p');
    const QString path = server.addPackage(QStringLiteral("p.bin"), package);
    QVERIFY(server.start({QStringLiteral("--trickle-bytes"), QStringLiteral("256")}));
    server.setFault(QStringLiteral("trickle"));
    const QString target = folder.filePath(QStringLiteral("download/p.bin"));
    QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("download"))));

    ReleaseClient client;
    QSignalSpy progress(&client, &ReleaseClient::progress);
    QSignalSpy finished(&client, &ReleaseClient::finished);
    client.start(ReleaseRequest::download(QUrl(server.baseUrl() + path), target));
    QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), 20000);
    client.cancel();
    // cancel takes effect before it returns: the client is no longer running.
    QVERIFY(!client.isRunning());
    // Nothing of it stays on disk, and it says nothing more.
    QCOMPARE(QDir(folder.filePath(QStringLiteral("download"))).entryList(QDir::Files | QDir::Hidden), QStringList());
    const int said = progress.size();
    // Half a second with no further progress and no finished signal.
    QTest::qWait(500);
    QCOMPARE(progress.size(), said);
    QCOMPARE(finished.size(), 0);

    // The same client takes the next request.
    server.setFault(QString());
    // The same client, with the fault cleared, downloads the whole package.
    client.start(ReleaseRequest::download(QUrl(server.baseUrl() + path), target));
    QVERIFY(finished.wait(20000));
    QCOMPARE(int(finished.first().first().value<DownloadResult>().kind), int(DownloadResult::Done));
    QCOMPARE(QFileInfo(target).size(), package.size());
}

void TestReleaseClient::downloadPlan_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QByteArray>("cached");  // the package already on disk; null: none
    QTest::addColumn<int>("step");           // NetworkUpgrade::Step

    const int refuse = int(NetworkUpgrade::Step::Refuse);
    const int download = int(NetworkUpgrade::Step::Download);
    const int cached = int(NetworkUpgrade::Step::FlashCached);
    // The file name must be a bare name: parent steps, backslashes, a drive prefix, ".." and the
    // empty name are all refused.
    QTest::newRow("parent folder") << "../x.bin" << "DAC" << QByteArray() << refuse;
    QTest::newRow("backslash") << "..\\x.bin" << "DAC" << QByteArray() << refuse;
    QTest::newRow("drive") << "C:x.bin" << "DAC" << QByteArray() << refuse;
    QTest::newRow("dot dot") << ".." << "DAC" << QByteArray() << refuse;
    QTest::newRow("empty") << "" << "DAC" << QByteArray() << refuse;
    // The device name becomes a folder, so a separator in it is refused too.
    QTest::newRow("device name with a separator") << "x.bin" << "../DAC" << QByteArray() << refuse;
    QTest::newRow("new package") << "x.bin" << "DAC" << QByteArray() << download;
    // The cached bytes match the release's MD5 of "package", so they are flashed as they are.
    QTest::newRow("package on disk") << "x.bin" << "DAC" << QByteArray("package") << cached;
    // A damaged copy goes, so that it is fetched again.
    QTest::newRow("damaged package on disk") << "x.bin" << "DAC" << QByteArray("damaged") << download;
}

void TestReleaseClient::downloadPlan()
{
    QFETCH(QString, fileName);
    QFETCH(QString, device);
    QFETCH(QByteArray, cached);
    QFETCH(int, step);

    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("work/download"));
    QVERIFY(QDir().mkpath(root));
    // The DAC folder exists only when a cached file is to be written, so the download rows plan
    // into a folder not yet made.
    if (!cached.isNull())
        QVERIFY(QDir().mkpath(root + QStringLiteral("/DAC")));
    const QString path = root + QStringLiteral("/DAC/x.bin");
    if (!cached.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(cached);
    }
    ReleaseInfo release;
    release.fileName = fileName;
    // Every row claims the MD5 of "package", which only the "package on disk" bytes match.
    release.md5Code = TestReleaseServer::md5Of("package");

    const NetworkUpgrade::Plan plan = NetworkUpgrade().plan(release, device, root);
    QCOMPARE(int(plan.step), step);
    if (plan.step == NetworkUpgrade::Step::Refuse) {
        // Nothing is made, inside the folder or beside it.
        QCOMPARE(treeOf(dir.path()), (QStringList{QStringLiteral("work"), QStringLiteral("work/download")}));
        return;
    }
    QCOMPARE(plan.path, path);
    // After Download the path is empty, because any damaged copy was removed.
    QCOMPARE(QFile::exists(path), plan.step == NetworkUpgrade::Step::FlashCached);
}

QTEST_MAIN(TestReleaseClient)
#include "tst_release_client.moc"
