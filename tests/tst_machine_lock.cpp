// The machine's flash lock and the sleep lock, as the flashing program inherits them:
// who may take them, what they outlive, what makes them fail.
#include "TestSystemBus.h"

#include "flash/FlashLock.h"
#include "flash/MachineLock.h"
#include "flash/ProcessLauncher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Kind = MachineLock::Result::Kind;

QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::Taken:
        return QStringLiteral("Taken");
    case Kind::HeldElsewhere:
        return QStringLiteral("HeldElsewhere");
    case Kind::Failed:
        return QStringLiteral("Failed");
    }
    return QString();
}

// "--hold PATH": takes the lock, prints the result, holds it until standard input ends.
int holdLock(const QString &path)
{
    MachineLock lock(path);
    const MachineLock::Result result = lock.take();
    std::printf("%s %s\n", qPrintable(kindName(result.kind)), qPrintable(result.reason));
    std::fflush(stdout);
    char c = 0;
    while (result.taken() && ::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}

// A holder in its own process, as root or (through runuser) as another user.
struct Holder
{
    QProcess process;
    QString result;

    bool start(const QString &user, const QString &path)
    {
        QStringList arguments{QCoreApplication::applicationFilePath(), QStringLiteral("--hold"), path};
        if (user == QLatin1String("root")) {
            process.start(arguments.takeFirst(), arguments);
        } else {
            process.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), user, QStringLiteral("--")} + arguments);
        }
        if (!process.waitForStarted(5000) || !process.waitForReadyRead(10000))
            return false;
        result = QString::fromUtf8(process.readLine()).trimmed();
        return true;
    }
    void stop()
    {
        process.closeWriteChannel();
        process.waitForFinished(5000);
    }
};

// A program that keeps the given descriptors as a flashing program does, until killed.
struct Program
{
    ShieldedProcess process;

    explicit Program(const QVector<int> &descriptors) { process.setInheritedDescriptors(descriptors); }
    bool start()
    {
        process.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        return process.waitForStarted(5000);
    }
    void end()
    {
        process.kill();
        process.waitForFinished(5000);
    }
};

} // namespace

class TestMachineLock : public QObject
{
    Q_OBJECT

private slots:
    void take_data();
    void take();
    void createdReadableByAll();
    void usersShareOneLock_data();
    void usersShareOneLock();
    void sleepLockFollowsTheProgram();
};

void TestMachineLock::take_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("byRead");  // held elsewhere by a read

    QTest::newRow("free") << "free" << int(Kind::Taken) << false;
    QTest::newRow("taken and let go") << "released" << int(Kind::Taken) << false;
    QTest::newRow("held by another holder") << "held" << int(Kind::HeldElsewhere) << false;
    QTest::newRow("held by a program its holder started") << "inherited" << int(Kind::HeldElsewhere) << false;
    QTest::newRow("that program ended") << "inherited, ended" << int(Kind::Taken) << false;
    QTest::newRow("a program started without it") << "not inherited" << int(Kind::Taken) << false;
    QTest::newRow("folder missing") << "no folder" << int(Kind::Failed) << false;
    QTest::newRow("a folder in its place") << "folder" << int(Kind::Failed) << false;
    QTest::newRow("a link in its place") << "link" << int(Kind::Failed) << false;
    // A read says so to the one who waits: a flash may wait for it, not for another flash.
    QTest::newRow("held by a read") << "read" << int(Kind::HeldElsewhere) << true;
    QTest::newRow("a read let go") << "read, released" << int(Kind::Taken) << false;
}

void TestMachineLock::take()
{
    QFETCH(QString, situation);
    QFETCH(int, expected);
    QFETCH(bool, byRead);

    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("flash.lock"));
    MachineLock first(path);
    QScopedPointer<Program> program;
    if (situation == QLatin1String("no folder")) {
        path = dir.filePath(QStringLiteral("gone/flash.lock"));
    } else if (situation == QLatin1String("folder")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("flash.lock")));
    } else if (situation == QLatin1String("link")) {
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), path));
    } else if (situation.startsWith(QLatin1String("read"))) {
        QVERIFY(first.take(MachineLock::Use::Read).taken());
        if (situation.endsWith(QLatin1String("released")))
            first.release();
    } else if (situation != QLatin1String("free")) {
        QVERIFY(first.take().taken());
        QVERIFY(first.take().taken());  // again: still ours
        if (situation.endsWith(QLatin1String("inherited")) || situation.startsWith(QLatin1String("inherited"))) {
            const bool inherits = !situation.startsWith(QLatin1String("not"));
            program.reset(new Program(inherits ? QVector<int>{first.inheritableDescriptor()} : QVector<int>{}));
            QVERIFY(program->start());
        }
        if (situation != QLatin1String("held"))
            first.release();
        if (situation.endsWith(QLatin1String("ended")))
            program->end();
    }

    MachineLock second(path);
    const MachineLock::Result probed = second.probe();
    if (situation == QLatin1String("free"))
        QVERIFY(!QFile::exists(path));  // a look makes no file
    const MachineLock::Result result = second.take();
    QVERIFY2(int(result.kind) == expected, qPrintable(kindName(result.kind) + QLatin1Char(' ') + result.reason));
    QCOMPARE(int(probed.kind), expected);  // a look tells the same without keeping it
    QCOMPARE(probed.byRead, byRead);
    QCOMPARE(result.byRead, byRead);
    QCOMPARE(second.isHeld(), result.taken());
    QCOMPARE(result.reason.isEmpty(), expected != int(Kind::Failed));
    if (expected == int(Kind::Failed))
        QVERIFY2(result.reason.contains(path), qPrintable(result.reason));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("elsewhere"))));
    if (program)
        program->end();
}

void TestMachineLock::createdReadableByAll()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("flash.lock"));
    const mode_t previous = ::umask(077);
    MachineLock lock(path);
    const bool taken = lock.take().taken();
    ::umask(previous);
    QVERIFY(taken);
    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0644));
}

void TestMachineLock::usersShareOneLock_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("whileHeld");
    QTest::addColumn<QString>("afterwards");

    QTest::newRow("root, then a user") << "root" << "nobody" << "HeldElsewhere" << "Taken";
    // An ordinary user's file could be deleted by its owner during root's flash, or held
    // open against every flash: it is refused, naming the file.
    QTest::newRow("a user, then root") << "nobody" << "root" << "Failed" << "Failed";
}

// The lock file lies in a world-writable sticky folder, as /run/lock and /tmp are; the
// one who comes second opens the other's file.
void TestMachineLock::usersShareOneLock()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, whileHeld);
    QFETCH(QString, afterwards);
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty())
        QSKIP("needs root and runuser");

    QTemporaryDir dir;
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 01777), 0);
    // Where the kernel refuses O_CREAT on another's file in a sticky folder, so much the better.
    QFile protection(QStringLiteral("/proc/sys/fs/protected_regular"));
    QByteArray protectedBefore;
    if (protection.open(QIODevice::ReadWrite)) {
        protectedBefore = protection.readAll();
        protection.seek(0);
        protection.write("1\n");
        protection.flush();
    }
    const QString path = dir.filePath(QStringLiteral("kestrelup-flash.lock"));

    Holder holder;
    QVERIFY(holder.start(first, path));
    QVERIFY2(holder.result.startsWith(QLatin1String("Taken")), qPrintable(holder.result));
    if (first == QLatin1String("root")) {
        // The other user can neither delete nor replace the holder's file: a new one beside
        // it would be locked by the next flash.
        for (const QStringList &command : {QStringList{QStringLiteral("rm"), QStringLiteral("-f"), path},
                                           QStringList{QStringLiteral("mv"), QStringLiteral("-f"), path, path + QStringLiteral(".x")}}) {
            QProcess attempt;
            attempt.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), second, QStringLiteral("--")} + command);
            QVERIFY(attempt.waitForFinished(10000));
            QVERIFY(attempt.exitCode() != 0);
        }
        QVERIFY(QFile::exists(path) && !QFile::exists(path + QStringLiteral(".x")));
    }
    Holder refused;
    QVERIFY(refused.start(second, path));
    QVERIFY2(refused.result.startsWith(whileHeld), qPrintable(refused.result));
    refused.stop();

    holder.stop();
    Holder after;
    QVERIFY(after.start(second, path));
    QVERIFY2(after.result.startsWith(afterwards), qPrintable(after.result));
    if (afterwards == QLatin1String("Failed"))
        QVERIFY2(after.result.contains(path) && after.result.contains(QLatin1String("another user")), qPrintable(after.result));
    after.stop();

    if (!protectedBefore.isEmpty()) {
        protection.seek(0);
        protection.write(protectedBefore);
    }
}

void TestMachineLock::sleepLockFollowsTheProgram()
{
    TestSystemBus bus;
    if (!bus.start())
        QSKIP(qPrintable(bus.why()));
    // Before this process's first look at the system bus, which Qt keeps.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().toLocal8Bit());

    QTemporaryDir dir;
    FlashLock lock(dir.filePath(QStringLiteral("flash.lock")));
    QVERIFY(lock.take().taken());
    QCOMPARE(bus.inhibitors(), QStringList{QStringLiteral("sleep:shutdown|kestrelup|block")});
    QCOMPARE(lock.descriptors().size(), 2);

    Program program(lock.descriptors());
    QVERIFY(program.start());
    lock.release();  // the front end lets go, or dies
    QVERIFY(lock.heldElsewhere());
    QCOMPARE(bus.inhibitors().size(), 1);

    program.end();
    QTRY_COMPARE(bus.inhibitors(), QStringList());
    QVERIFY(!lock.heldElsewhere());
}

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--hold") == 0)
        return holdLock(QString::fromLocal8Bit(argv[2]));
    QCoreApplication application(argc, argv);
    TestMachineLock test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_machine_lock.moc"
