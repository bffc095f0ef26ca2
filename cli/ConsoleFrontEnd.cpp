#include "cli/ConsoleFrontEnd.h"

#include "release/HttpClass.h"
#include "settings/Language.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace {

QString hex(quint16 value)
{
    return QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"), QLatin1String("0x"));
}

QString notesOf(const ReleaseInfo &release)
{
    QString notes = release.describes;
    return notes.replace(QLatin1String("\\n"), QLatin1String("\n"));
}

} // namespace

// ---- Ports ----

SessionPorts::Firmware ConsolePorts::readFirmware(const DeviceIdentity &device)
{
    lastFirmware = HardwarePorts::readFirmware(device);
    return lastFirmware;
}

void ConsolePorts::reboot(const DeviceIdentity &device)
{
    rebootFailed = !upgrade().rebootDevice(device.text);
}

bool ConsolePorts::startFlash(const QString &commandLine)
{
    Console::ChildIgnoresInterrupt guard;
    return HardwarePorts::startFlash(commandLine);
}

MachineLock::Result ConsolePorts::lockFlash()
{
    const MachineLock::Result lock = HardwarePorts::lockFlash();
    lockRefused = lock.kind == MachineLock::Result::Kind::HeldElsewhere;
    return lock;
}

// ---- Front end ----

ConsoleFrontEnd::ConsoleFrontEnd(const CommandLine &line, QObject *parent)
    : QObject(parent)
    , m_line(line)
    , m_session(m_ports, *this)
{
    m_ports.attach(&m_session);
    connect(&m_session, &UpgradeSession::lookupFinished, this, [this](bool answered) {
        m_lookupAnswered = answered;
        if (m_waitingForLookup) {
            m_waitingForLookup = false;
            lookupDone();
        }
    });
    // The session tells the outcome texts after this signal: they go out first, a failure's
    // on standard error.
    connect(&m_session, &UpgradeSession::flashEnded, this, [this](bool success) {
        m_flashOutcome = success ? 1 : 0;
        QTimer::singleShot(0, this, [this] { settle(); });
    });
    connect(&m_session, &UpgradeSession::downloadFinished, this, [this](const DownloadResult &result) {
        m_downloadFailed = result.kind != DownloadResult::Done;
        QTimer::singleShot(0, this, [this] { settle(); });
    });
    connect(&m_console, &Console::interrupted, this, &ConsoleFrontEnd::onInterrupt);
}

ConsoleFrontEnd::~ConsoleFrontEnd()
{
    m_session.shutdown();
}

void ConsoleFrontEnd::start()
{
    QTimer::singleShot(0, this, [this] { run(); });
}

void ConsoleFrontEnd::finish(int status)
{
    if (m_finished)
        return;
    m_finished = true;
    m_console.endProgress();
    qDebug() << "kestrelup-cli ends with" << status;
    QCoreApplication::exit(status);
}

void ConsoleFrontEnd::say(const QString &text, bool error)
{
    if (text.isEmpty() || text == m_lastText)
        return;
    m_lastText = text;
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    while (shown.endsWith(QLatin1Char('\n')))
        shown.chop(1);
    // Standard output carries the JSON document alone.
    if (error || m_line.json || m_flashOutcome == 0)
        m_console.err(shown);
    else
        m_console.out(shown);
}

void ConsoleFrontEnd::run()
{
    m_console.catchInterrupt();
    QString language = g_httpClass.getConfig().lang;
    if (language.isEmpty())
        language = Language::fromSystemLocale(Language::Caller::Tool);
    Language::install(m_translator, language);

    using Command = CommandLine::Command;
    const bool confirms = m_line.command == Command::Flash || m_line.command == Command::Upgrade;
    if (m_line.command == Command::Flash && !QFileInfo(m_line.file).isFile()) {
        say(QStringLiteral("kestrelup-cli: no such file: %1").arg(m_line.file), true);
        finish(Usage);
        return;
    }
    if (confirms && !m_line.yes && !m_console.stdinIsTerminal()) {
        say(QStringLiteral("kestrelup-cli: confirmation needed: no terminal to ask, run with --yes"), true);
        finish(Usage);
        return;
    }

    m_echo = m_line.command == Command::Flash || m_line.command == Command::Reboot;
    m_session.start();
    if (m_session.duplicateFound()) {
        finish(Duplicate);
        return;
    }
    if (m_session.devices().isEmpty() || !m_session.selected().isValid()) {
        say(UpgradeSession::noDeviceText(), true);
        finish(NoDevice);
        return;
    }

    switch (m_line.command) {
    case Command::List:
        printDevices();
        finish(Success);
        return;
    case Command::FirmwareVersion:
        printVersion();
        return;
    case Command::Check:
    case Command::Upgrade:
        if (m_session.releaseState() == UpgradeSession::ReleaseState::InFlight)
            m_waitingForLookup = true;
        else
            lookupDone();
        return;
    case Command::Flash:
        m_session.localUpgrade();
        settle();
        return;
    case Command::Reboot:
        m_session.reboot();
        if (m_ports.rebootFailed)
            say(QStringLiteral("kestrelup-cli: the device did not take the reboot command"), true);
        finish(m_ports.rebootFailed ? Failed : Success);
        return;
    case Command::None:
    case Command::Help:
    case Command::Version:
        break;
    }
    finish(Usage);
}

void ConsoleFrontEnd::printDevices()
{
    if (!m_line.json) {
        for (const DeviceIdentity &device : m_session.devices())
            say(device.text, false);
        return;
    }
    QJsonArray list;
    for (const DeviceIdentity &device : m_session.devices()) {
        const SupportedDevice row = device.supportedDevice();
        list.append(QJsonObject{
            {QStringLiteral("text"), device.text},
            {QStringLiteral("name"), device.name},
            {QStringLiteral("vendorId"), hex(row.vendorId)},
            {QStringLiteral("productId"), hex(row.productId)},
            {QStringLiteral("usagePage"), hex(row.usagePage)},
            {QStringLiteral("usage"), hex(row.usage)},
            {QStringLiteral("tool"), row.toolPath.contains(QLatin1String("VELD")) ? QStringLiteral("VELD") : QStringLiteral("tovrek")},
        });
    }
    m_console.out(QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Indented)).trimmed());
}

void ConsoleFrontEnd::printVersion()
{
    const QString version = m_ports.lastFirmware.version;
    if (version.isEmpty()) {
        say(QStringLiteral("kestrelup-cli: %1 did not tell its firmware version").arg(m_session.selected().text), true);
        finish(Failed);
        return;
    }
    if (m_line.json) {
        const QJsonObject answer{{QStringLiteral("device"), m_session.selected().name}, {QStringLiteral("version"), version}};
        m_console.out(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Indented)).trimmed());
    } else {
        say(m_session.selected().name + QLatin1Char(' ') + QCoreApplication::translate("MainWindow", "[当前固件版本:%1]").arg(version), false);
    }
    finish(Success);
}

void ConsoleFrontEnd::printCheck()
{
    const ReleaseInfo offer = m_session.offer();
    if (m_line.json) {
        QJsonObject answer{{QStringLiteral("device"), m_session.selected().name},
                           {QStringLiteral("version"), m_ports.lastFirmware.version}};
        if (offer.downUrl.isEmpty()) {
            answer.insert(QStringLiteral("offered"), QJsonValue::Null);
        } else {
            answer.insert(QStringLiteral("offered"), QJsonObject{{QStringLiteral("versionNumber"), offer.versionNumber},
                                                                 {QStringLiteral("fileName"), offer.fileName},
                                                                 {QStringLiteral("md5Code"), offer.md5Code},
                                                                 {QStringLiteral("describes"), notesOf(offer)}});
        }
        m_console.out(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Indented)).trimmed());
        return;
    }
    say(m_session.selected().name + QLatin1Char(' ') + QCoreApplication::translate("MainWindow", "[当前固件版本:%1]").arg(m_ports.lastFirmware.version), false);
    if (!offer.downUrl.isEmpty())
        say(QCoreApplication::translate("MainWindow", "%1 最新版本:%2\n此版本更新内容:\n%3\n如果你需要更新此版本,请点击\"网络升级\"按钮")
                .arg(offer.productName, offer.versionNumber, notesOf(offer))
                .section(QLatin1Char('\n'), 0, -2),
            false);
}

void ConsoleFrontEnd::lookupDone()
{
    const UpgradeSession::ReleaseState state = m_session.releaseState();
    const bool offered = state == UpgradeSession::ReleaseState::Offered;
    // A server that was never reached is a failure; one that offers nothing is not.
    const bool unreached = state == UpgradeSession::ReleaseState::Failed && !m_lookupAnswered;
    if (m_ports.lastFirmware.name.isEmpty()) {
        say(QStringLiteral("kestrelup-cli: %1 did not tell its name; no release to look up").arg(m_session.selected().text), true);
        finish(Failed);
        return;
    }
    if (m_line.command == CommandLine::Command::Check) {
        printCheck();
        if (unreached)
            say(QStringLiteral("kestrelup-cli: the release server did not answer"), true);
        else if (!offered && !m_line.json)
            say(QCoreApplication::translate("MainWindow", "此设备无最新的固件"), false);
        finish(offered ? Success : unreached ? Failed : NothingOffered);
        return;
    }
    if (!offered) {
        if (unreached)
            say(QStringLiteral("kestrelup-cli: the release server did not answer"), true);
        else
            say(QCoreApplication::translate("MainWindow", "此设备无最新的固件"), false);
        finish(unreached ? Failed : NothingOffered);
        return;
    }
    upgradeOffered();
}

void ConsoleFrontEnd::upgradeOffered()
{
    printCheck();
    if (!confirm(QCoreApplication::translate("MainWindow", "确定要升级本固件吗?"))) {
        settle();
        return;
    }
    m_echo = true;
    m_downloadSize = m_session.offer().packageSize.toLongLong();
    m_session.networkUpgrade();
    settle();
}

bool ConsoleFrontEnd::confirm(const QString &question)
{
    if (m_line.yes)
        return true;
    switch (m_console.ask(question)) {
    case Console::Answer::Yes:
        return true;
    case Console::Answer::No:
        m_declined = true;
        return false;
    case Console::Answer::Interrupted:
        m_interrupted = true;
        return false;
    }
    return false;
}

void ConsoleFrontEnd::settle()
{
    if (m_finished)
        return;
    if (m_flashOutcome >= 0) {
        finish(m_flashOutcome == 1 ? Success : Failed);
        return;
    }
    if (m_session.isFlashing() || m_session.isDownloading())
        return;
    if (m_interrupted)
        finish(128 + m_console.lastSignal());
    else if (m_ports.lockRefused)
        finish(FlashRunning);
    else if (m_modelRefused)
        finish(ModelRefused);
    else if (m_declined)
        finish(Usage);
    else
        finish(Failed);
}

void ConsoleFrontEnd::onInterrupt()
{
    if (m_finished)
        return;
    if (m_session.isFlashing()) {
        say(QStringLiteral("kestrelup-cli: the flash is not interrupted: it runs to its outcome. Do not unplug the device."), true);
        m_lastText.clear();
        return;
    }
    m_interrupted = true;
    // Stops the download and waits for it; the worker leaves no partial file.
    m_session.shutdown();
    finish(128 + m_console.lastSignal());
}

// ---- What the session shows ----

void ConsoleFrontEnd::showDevices(const QVector<DeviceIdentity> &devices, bool duplicate)
{
    Q_UNUSED(devices)
    Q_UNUSED(duplicate)
}

void ConsoleFrontEnd::showEntry(const QString &text, bool red)
{
    if (!m_echo)
        return;
    // The progress line tells it already.
    if (m_downloadPercent >= 0 && text == QCoreApplication::translate("MainWindow", "下载最新固件\n当前下载进度:%1%").arg(m_downloadPercent))
        return;
    say(text, red);
}

void ConsoleFrontEnd::showBox(Box kind, const QString &text)
{
    say(text, kind == Box::Critical);
}

bool ConsoleFrontEnd::askYesNo(const QString &text)
{
    return confirm(text);
}

bool ConsoleFrontEnd::askQuestion(const QString &text)
{
    // The only standard question is the model check of a local upgrade.
    say(text, !m_line.force);
    if (m_line.force)
        return true;
    say(QStringLiteral("kestrelup-cli: refused, the file's name does not match the model %1 (--force flashes it)")
            .arg(m_session.selected().model()),
        true);
    m_modelRefused = true;
    return false;
}

void ConsoleFrontEnd::setBusy(bool busy)
{
    Q_UNUSED(busy)
}

void ConsoleFrontEnd::showProgress(int percent)
{
    if (m_session.isFlashing()) {
        m_console.progress(QStringLiteral("flash"), percent);
        return;
    }
    m_downloadPercent = percent;
    m_console.progress(QStringLiteral("download"), percent, m_downloadSize);
}

void ConsoleFrontEnd::showPackagePath(const QString &path)
{
    Q_UNUSED(path)
}

void ConsoleFrontEnd::showPeqLink(bool visible)
{
    Q_UNUSED(visible)
}

QString ConsoleFrontEnd::chooseFirmwareFile()
{
    return QFileInfo(m_line.file).absoluteFilePath();
}

void ConsoleFrontEnd::firmwareConfirmed(const QString &path)
{
    // The window remembers the folder in lastDir; a terminal's file leaves it alone.
    Q_UNUSED(path)
}

void ConsoleFrontEnd::packageReady(const QString &path)
{
    m_session.flashDownloaded(path);
}
