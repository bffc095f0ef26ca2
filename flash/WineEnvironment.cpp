/*
 * Sets up and describes the wine prefix that the Windows flashing programs run in. prefixPath and
 * variables give its environment. isPrepared recognises a booted prefix by wine's system.reg or by
 * a mark file of our own. prepare boots it by starting a lingering wineserver and then a throwaway
 * cmd.exe, writing the mark once that succeeds. ansiCodecName and localeOf together pick the codec
 * in which a program's output has to be decoded.
 */
#include "flash/WineEnvironment.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace WineEnvironment {

QString prefixPath(const QString &dataFolder)
{
    const QString chosen = qEnvironmentVariable("KESTRELUP_WINEPREFIX");
    return chosen.isEmpty() ? dataFolder + QStringLiteral("/wine") : chosen;
}

QMap<QString, QString> variables(const QString &prefix)
{
    // WINEDEBUG=-all silences wine's debug channels; the empty value in WINEDLLOVERRIDES disables
    // mscoree and mshtml.
    return {
        {QStringLiteral("WINEPREFIX"), prefix},
        {QStringLiteral("WINEDEBUG"), QStringLiteral("-all")},
        {QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml=")},
    };
}

QString findWine()
{
    return QStandardPaths::findExecutable(QStringLiteral("wine"));
}

namespace {

// wine writes system.reg only when its server ends; this one is ours, written once
// the prefix has booted.
QString preparedMark(const QString &prefix)
{
    return prefix + QStringLiteral("/.kestrel-prepared");
}

} // namespace

bool isPrepared(const QString &prefix)
{
    // Either file counts: the mark covers a booted prefix whose server is still running and has
    // not yet written system.reg.
    return QFileInfo(preparedMark(prefix)).isFile() || QFileInfo(prefix + QStringLiteral("/system.reg")).isFile();
}

namespace {

// Runs a helper with nothing of ours: no pipes (wine's services would hold them for
// as long as they live) and none of the descriptors a flash hands on.
bool runQuietly(const QProcessEnvironment &environment, const QString &program, const QStringList &arguments,
                int milliseconds)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    // Starting is bounded by 30 s and the run by milliseconds. Success means a normal exit; the
    // exit code itself is not checked.
    if (!process.waitForStarted(30000)) {
        qDebug() << "wine: cannot start" << program;
        return false;
    }
    if (!process.waitForFinished(milliseconds)) {
        qDebug() << "wine:" << program << arguments << "still running after" << milliseconds << "ms";
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit;
}

} // namespace

bool prepare(const QProcessEnvironment &environment, const QString &prefix, const std::function<void()> &firstUse)
{
    // firstUse runs before the slow first boot so the caller can announce it. Only the prefix's
    // parent folder is made here; the prefix folder itself is left to wine.
    if (!isPrepared(prefix)) {
        if (firstUse)
            firstUse();
        QDir().mkpath(QFileInfo(prefix).absolutePath());
    }
    // A server already running for the prefix refuses a second one; that is fine.
    const QString server = QStandardPaths::findExecutable(QStringLiteral("wineserver"));
    // -p60 keeps the server alive 60 s after its last client leaves. The result is ignored because
    // an already running server makes this call fail.
    if (!server.isEmpty())
        runQuietly(environment, server, {QStringLiteral("-p60")}, 10000);
    // The first program of a server boots the prefix and starts wine's services.
    const bool booted = runQuietly(environment, findWine(),
                                   {QStringLiteral("cmd.exe"), QStringLiteral("/c"), QStringLiteral("exit")}, 180000);
    // Opening for writing creates the empty mark; only its existence is checked by isPrepared.
    if (booted && !isPrepared(prefix)) {
        QFile mark(preparedMark(prefix));
        if (!mark.open(QIODevice::WriteOnly))
            qDebug() << "wine: cannot mark the prefix" << prefix << "prepared";
    }
    return booted;
}

QByteArray ansiCodecName(const QString &locale)
{
    // The codeset and modifier are stripped first. "sr_RS@latin" gives language "sr" and
    // windows-1251. "zh_HK.UTF-8" gives zh with territory HK, so Big5. A bare "zh" has an empty
    // territory and gets GBK.
    const QString name = locale.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    const QString language = name.section(QLatin1Char('_'), 0, 0).toLower();
    const QString territory = name.section(QLatin1Char('_'), 1, 1).toUpper();
    if (language == QLatin1String("zh")) {
        const bool traditional = territory == QLatin1String("TW") || territory == QLatin1String("HK")
            || territory == QLatin1String("MO");
        return traditional ? "Big5" : "GBK";
    }
    static const QMap<QString, QByteArray> byLanguage = {
        {QStringLiteral("ja"), "Shift_JIS"},     {QStringLiteral("ko"), "cp949"},
        {QStringLiteral("th"), "cp874"},         {QStringLiteral("ru"), "windows-1251"},
        {QStringLiteral("uk"), "windows-1251"},  {QStringLiteral("be"), "windows-1251"},
        {QStringLiteral("bg"), "windows-1251"},  {QStringLiteral("mk"), "windows-1251"},
        {QStringLiteral("sr"), "windows-1251"},  {QStringLiteral("pl"), "windows-1250"},
        {QStringLiteral("cs"), "windows-1250"},  {QStringLiteral("sk"), "windows-1250"},
        {QStringLiteral("hu"), "windows-1250"},  {QStringLiteral("hr"), "windows-1250"},
        {QStringLiteral("sl"), "windows-1250"},  {QStringLiteral("ro"), "windows-1250"},
        {QStringLiteral("el"), "windows-1253"},  {QStringLiteral("tr"), "windows-1254"},
        {QStringLiteral("he"), "windows-1255"},  {QStringLiteral("ar"), "windows-1256"},
        {QStringLiteral("fa"), "windows-1256"},  {QStringLiteral("lt"), "windows-1257"},
        {QStringLiteral("lv"), "windows-1257"},  {QStringLiteral("et"), "windows-1257"},
        {QStringLiteral("vi"), "windows-1258"},
    };
    // C, POSIX and the rest of the world: wine takes American English.
    return byLanguage.value(language, "windows-1252");
}

QString localeOf(const QProcessEnvironment &environment)
{
    // The first non-empty variable wins, so LC_ALL=C with LANG=ja_JP gives "C", hence
    // windows-1252.
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const QString value = environment.value(QString::fromLatin1(name));
        if (!value.isEmpty())
            return value;
    }
    return QStringLiteral("C");
}

} // namespace WineEnvironment
