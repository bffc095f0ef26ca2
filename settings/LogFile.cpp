/*
 * Sends Qt messages to a log file for each day. initLogFile picks the log folder under the data
 * path, opens that day's file for appending and writes a start banner. outputMessage, meant as the
 * message handler, formats each message with its level, time, function and line, then appends it
 * under a mutex. If the open fails, the file pointer stays null, so later messages are dropped and
 * isOpen reports false.
 */
#include "settings/LogFile.h"

#include "settings/ProgramFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTextStream>

#include <cstdio>

namespace {

QString g_logFilePath;
QFile *g_logFile = nullptr;
// Serializes the handler's writes, since Qt may call it from several threads.
QMutex g_logMutex;

QString levelText(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("Debug: ");
    case QtWarningMsg:
        return QStringLiteral("Warning: ");
    case QtCriticalMsg:
        return QStringLiteral("Critical: ");
    case QtFatalMsg:
        return QStringLiteral("Fatal: ");
    default:
        return QString();
    }
}

} // namespace

void initLogFile(const QString &program)
{
    const QString folder = ProgramFolder::dataPath() + QStringLiteral("/log");
    if (!QDir(folder).exists())
        QDir().mkdir(folder);

    // The date is fixed at start, so a run that passes midnight keeps appending to the file of the
    // day it began.
    g_logFilePath = folder + QStringLiteral("/log_") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))
                    + QStringLiteral(".txt");
    g_logFile = new QFile(g_logFilePath);
    // No Text flag: lines end in a bare line feed on every system.
    if (!g_logFile->open(QIODevice::WriteOnly | QIODevice::Append)) {
        // The tool runs on without a log; a terminal at least learns why.
        std::fprintf(stderr, "%s: log off, cannot open %s: %s\n",
                     program.isEmpty() ? "kestrelup" : qPrintable(program), qPrintable(g_logFilePath),
                     qPrintable(g_logFile->errorString()));
        delete g_logFile;
        g_logFile = nullptr;
        return;
    }

    QTextStream stream(g_logFile);
    const QString start = program.isEmpty() ? QStringLiteral("soft start ") : program + QStringLiteral(" start ");
    stream << "\n\n\n================================================" << start
           << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
           << "================================================== " << Qt::endl;
    stream << LogFile::systemLine() << Qt::endl;
}

void outputMessage(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    QMutexLocker locker(&g_logMutex);
    if (!g_logFile)
        return;

    // There is no %5: QString::arg fills the lowest remaining marker, so %6 still takes msg as the
    // fifth argument.
    const QString line = QStringLiteral("[%1][%2][%3:%4]%6")
                             .arg(levelText(type))
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))
                             .arg(QString::fromUtf8(context.function ? context.function : ""))
                             .arg(context.line, 0, 10)
                             .arg(msg);
    // A new stream is made for each line, and endl flushes it, so each message reaches the file
    // before the call returns.
    QTextStream stream(g_logFile);
    stream << line << Qt::endl;
}

namespace LogFile {

QString path()
{
    return g_logFilePath;
}

bool isOpen()
{
    QMutexLocker locker(&g_logMutex);
    return g_logFile != nullptr;
}

} // namespace LogFile
