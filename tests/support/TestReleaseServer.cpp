/*
 * Runs the release server program as a child process and drives it only through files in a
 * temporary folder: the catalogue, the package folder, the fault control file and the request log
 * the server writes. The constructor lays down the package folder and an empty catalogue, so
 * start() can launch at once. start() hands those paths over on the command line, reads the first
 * output line for the address, and only then points KESTRELUP_RELEASE_SERVER at it, keeping the
 * earlier value. Tests change catalogue, packages and faults between requests by rewriting the
 * files. The destructor kills the server and restores or unsets the variable.
 */
#include "TestReleaseServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

TestReleaseServer::TestReleaseServer(Scheme scheme)
    : m_scheme(scheme)
{
    // The package folder must exist before addPackage writes into it and before the server is
    // given its path.
    QDir().mkpath(filePath(QStringLiteral("packages")));
    // Writes an empty object, so catalogue.json exists even when a test never sets a catalogue.
    setCatalogue(QJsonObject());
}

TestReleaseServer::~TestReleaseServer()
{
    // The server is killed and reaped here, in the body, before any member (the temporary folder
    // among them) is destroyed; the wait lasts at most five seconds.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // Only a successful start() sets m_hadPreviousServer, so a fixture that never started, or
    // failed to, unsets the variable here.
    if (m_hadPreviousServer)
        qputenv("KESTRELUP_RELEASE_SERVER", m_previousServer);
    else
        qunsetenv("KESTRELUP_RELEASE_SERVER");
}

QString TestReleaseServer::filePath(const QString &name) const
{
    return m_dir.filePath(name);
}

bool TestReleaseServer::start(const QStringList &arguments)
{
    QStringList all{QStringLiteral("--catalogue"), filePath(QStringLiteral("catalogue.json")),
                    QStringLiteral("--packages"), filePath(QStringLiteral("packages")),
                    QStringLiteral("--log"), filePath(QStringLiteral("requests.log")),
                    QStringLiteral("--control"), filePath(QStringLiteral("control.json"))};
    if (m_scheme == Https) {
        const int made = QProcess::execute(
            QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
             QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
             QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
             QStringLiteral("-keyout"), filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
             certificatePath()});
        if (made != 0)
            return false;
        all << QStringLiteral("--cert") << certificatePath() << QStringLiteral("--key") << filePath(QStringLiteral("key.pem"));
    }
    // The server's stderr goes straight to the test's stderr; only stdout is read, for the address
    // line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(KESTREL_RELEASESERVER_BIN), all + arguments);
    if (!m_process.waitForStarted(30000))
        return false;
    // Waits for one whole line, up to 30 seconds per wait; a server that exits or stays silent
    // makes start() return false.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(30000))
            return false;
    }
    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
    if (!line.startsWith(QLatin1String("listening ")))
        return false;
    m_baseUrl = line.mid(10);
    // The previous value is captured only once the server is up, so a failed start leaves the
    // environment as it was.
    m_hadPreviousServer = qEnvironmentVariableIsSet("KESTRELUP_RELEASE_SERVER");
    m_previousServer = qgetenv("KESTRELUP_RELEASE_SERVER");
    qputenv("KESTRELUP_RELEASE_SERVER", m_baseUrl.toUtf8());
    return true;
}

QString TestReleaseServer::baseUrl() const
{
    return m_baseUrl;
}

QString TestReleaseServer::certificatePath() const
{
    return filePath(QStringLiteral("cert.pem"));
}

void TestReleaseServer::setCatalogue(const QJsonObject &catalogue)
{
    QFile file(filePath(QStringLiteral("catalogue.json")));
    // Truncate, so a shorter catalogue leaves no tail of the previous one; a file that cannot be
    // opened is left unchanged without notice.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(catalogue).toJson());
}

QString TestReleaseServer::addPackage(const QString &name, const QByteArray &contents)
{
    QFile file(filePath(QStringLiteral("packages/") + name));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(contents);
    // The returned path is relative to the server and is meant to follow baseUrl().
    return QStringLiteral("/packages/") + name;
}

void TestReleaseServer::setFault(const QString &fault, const QString &pathPrefix)
{
    // Each call replaces the whole control file, so only one fault with one path prefix is in
    // force at a time.
    QFile file(filePath(QStringLiteral("control.json")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("fault"), fault},
                                             {QStringLiteral("faultPath"), pathPrefix}}).toJson());
}

QList<QJsonObject> TestReleaseServer::requests() const
{
    QList<QJsonObject> result;
    QFile file(m_dir.filePath(QStringLiteral("requests.log")));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    // One JSON object per line. Blank pieces, such as the one after the last line feed, are
    // skipped, and a line that does not parse as an object yields an empty object.
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            result << QJsonDocument::fromJson(line).object();
    }
    return result;
}

void TestReleaseServer::clearRequests()
{
    // With the log gone, requests() returns an empty list until the server writes again.
    QFile::remove(m_dir.filePath(QStringLiteral("requests.log")));
}

int TestReleaseServer::packageRequests() const
{
    int count = 0;
    // Counts GET requests; the bool of the comparison adds 0 or 1.
    for (const QJsonObject &request : requests())
        count += request.value(QStringLiteral("method")).toString() == QLatin1String("GET");
    return count;
}

QJsonObject TestReleaseServer::release(const QString &product, const QString &fileName, const QByteArray &package,
                                       const QString &notes)
{
    // downUrl carries the text "{base}" as it is; nothing in this fixture substitutes it.
    return QJsonObject{{QStringLiteral("fileName"), fileName},
                       {QStringLiteral("downUrl"), QStringLiteral("{base}/packages/") + fileName},
                       {QStringLiteral("versionNumber"), QStringLiteral("1.06")},
                       {QStringLiteral("productName"), product},
                       {QStringLiteral("md5Code"), md5Of(package)},
                       {QStringLiteral("describes"), notes}};
}

QString TestReleaseServer::md5Of(const QByteArray &bytes)
{
    // Lower-case hex of the MD5 digest, 32 characters, the form placed in md5Code.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}
