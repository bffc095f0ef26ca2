/*
 * Builds a temporary program folder for window tests and points the program at it. fill copies the
 * tools when asked, creates download/ (and setting/ if flagged), and sets process-wide environment
 * variables for the device list, report log, release server address and flash lock. The destructor
 * undoes them, restoring only the previous lock value. The free functions read what a test
 * observes: log entries from the text view, the newest entry's colour, a sorted file tree and
 * whole files.
 */
#include "TestProgramFolder.h"

#include "settings/ProgramFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

namespace {

bool copyExecutable(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    // QFile::copy does not overwrite an existing file, so any old copy is removed first. The
    // owner-execute bit is then added to the source's permissions.
    QFile::remove(to);
    return QFile::copy(from, to)
        && QFile::setPermissions(to, QFile::permissions(from) | QFileDevice::ExeOwner);
}

} // namespace

QStringList logEntries(const QTextEdit *view)
{
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\]"));
    QStringList result;
    for (const QString &line : view->toPlainText().split(QLatin1Char('\n'))) {
        // A line that starts with an [hh:mm:ss] stamp begins a new entry with its 10-character
        // stamp dropped. Any other line is appended to the previous entry, and lines before the
        // first stamp are ignored. For example, "[10:00:00]a" followed by "b" gives "a\nb".
        if (stamp.match(line).hasMatch())
            result << line.mid(10);
        else if (!result.isEmpty())
            result.last() += QLatin1Char('\n') + line;
    }
    return result;
}

QStringList treeOf(const QString &path)
{
    QStringList entries;
    // Hidden entries are included and the paths are relative and sorted. Two snapshots taken
    // before and after an action can then be compared regardless of iteration order.
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(path).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

QByteArray readWholeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QColor newestEntryColour(const QTextEdit *view)
{
    // Reads the foreground of the first fragment of the first block. Tests use this as the newest
    // entry, so entries are expected at the top of the view.
    const QTextBlock first = view->document()->begin();
    return first.begin().fragment().charFormat().foreground().color();
}

TestProgramFolder::TestProgramFolder(int content)
{
    fill(content);
}

TestProgramFolder::TestProgramFolder(int content, const QString &subfolder)
    : m_subfolder(subfolder)
{
    // The subfolder is created up front, because path() points into it and fill writes below it.
    QDir().mkpath(path());
    fill(content);
}

void TestProgramFolder::fill(int content)
{
    if (content & WithTools) {
        copyExecutable(QStringLiteral(KESTREL_TOVREK_BIN), filePath(QStringLiteral("tovrek/tovrek")));
        copyExecutable(QStringLiteral(KESTREL_BTAPI_LIB), filePath(QStringLiteral("tovrek/libbtapi.so")));
        copyExecutable(QStringLiteral(KESTREL_VELD_BIN), filePath(QStringLiteral("VELD/VELD")));
    }
    if (content & WithSettingFolder)
        QDir().mkpath(filePath(QStringLiteral("setting")));
    // download/ is created for every content flag, while setting/ is created only with
    // WithSettingFolder.
    QDir().mkpath(filePath(QStringLiteral("download")));

    ProgramFolder::setOverride(path());
    qputenv("KESTREL_HIDSIM_DEVICES", filePath(QStringLiteral("devices.json")).toLocal8Bit());
    qputenv("KESTREL_HIDSIM_LOG", filePath(QStringLiteral("reports.log")).toLocal8Bit());
    // Lookups of a window under test go nowhere but a closed local port, unless a
    // release server stand-in is started afterwards.
    qputenv("KESTRELUP_RELEASE_SERVER", "http://127.0.0.1:1");
    // Its own flash lock: a program of the test before may still be tidying up with the
    // previous one. Processes started from here share it.
    m_previousLock = qgetenv("KESTRELUP_FLASH_LOCK");
    // The previous value is kept so that the destructor can put it back. The other variables are
    // simply unset there.
    qputenv("KESTRELUP_FLASH_LOCK", filePath(QStringLiteral("flash.lock")).toLocal8Bit());
    // Writes a devices.json with an empty list, so a window started before setDevices is called
    // finds no devices.
    setDevices(QJsonArray());
}

TestProgramFolder::~TestProgramFolder()
{
    ProgramFolder::setOverride(QString());
    if (m_previousLock.isEmpty())
        qunsetenv("KESTRELUP_FLASH_LOCK");
    else
        qputenv("KESTRELUP_FLASH_LOCK", m_previousLock);
    qunsetenv("KESTREL_HIDSIM_DEVICES");
    qunsetenv("KESTREL_HIDSIM_LOG");
    qunsetenv("KESTRELUP_RELEASE_SERVER");
}

QString TestProgramFolder::path() const
{
    // With a subfolder, every path, including the override, lies one level below the temporary
    // directory.
    return m_subfolder.isEmpty() ? m_dir.path() : m_dir.filePath(m_subfolder);
}

QString TestProgramFolder::filePath(const QString &relative) const
{
    return path() + QLatin1Char('/') + relative;
}

bool TestProgramFolder::isValid() const
{
    return m_dir.isValid();
}

void TestProgramFolder::setDevices(const QJsonArray &devices)
{
    QJsonObject root;
    root.insert(QStringLiteral("devices"), devices);
    writeFile(QStringLiteral("devices.json"), QJsonDocument(root).toJson());
}

QStringList TestProgramFolder::sentReports() const
{
    QFile file(filePath(QStringLiteral("reports.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // SkipEmptyParts drops the empty piece after the final newline. A missing log gives an empty
    // list.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestProgramFolder::clearSentReports()
{
    QFile::remove(filePath(QStringLiteral("reports.log")));
}

void TestProgramFolder::writeConfig(const QByteArray &contents)
{
    writeFile(QStringLiteral("setting/config.json"), contents);
}

QByteArray TestProgramFolder::readConfig() const
{
    QFile file(filePath(QStringLiteral("setting/config.json")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString TestProgramFolder::writeFile(const QString &relative, const QByteArray &contents)
{
    const QString target = filePath(relative);
    // Parent folders are created first. The target path is returned even if the open or write
    // fails, and such a failure is not reported.
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile file(target);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(contents);
    return target;
}

QJsonObject TestProgramFolder::tovrekDevice(const QString &product, const QString &path)
{
    // nameAnswer places the product name inside a JSON text string, so the answer returned matches
    // the product field.
    return QJsonObject{
        {QStringLiteral("path"), path},
        {QStringLiteral("vendorId"), 0x32BB},
        {QStringLiteral("productId"), 0x0004},
        {QStringLiteral("usagePage"), 0xFF32},
        {QStringLiteral("usage"), 0x0003},
        {QStringLiteral("manufacturer"), QStringLiteral("Norvo")},
        {QStringLiteral("product"), product},
        {QStringLiteral("nameAnswer"), QStringLiteral("{\"0\":\"%1\"}").arg(product)},
        {QStringLiteral("versionAnswer"), QStringLiteral("{\"3\":\"V1.05\"}")},
    };
}

QJsonObject TestProgramFolder::veldDevice(const QString &product, int productId, int usagePage,
                                          const QString &path)
{
    return QJsonObject{
        {QStringLiteral("path"), path},
        {QStringLiteral("vendorId"), 0x0A12},
        {QStringLiteral("productId"), productId},
        {QStringLiteral("usagePage"), usagePage},
        {QStringLiteral("usage"), 0x0001},
        {QStringLiteral("product"), product},
    };
}
