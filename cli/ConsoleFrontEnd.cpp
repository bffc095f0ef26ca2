#include "cli/ConsoleFrontEnd.h"

#include "cli/ExitTable.h"
#include "text/TerminalText.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <memory>

namespace {

QString hex(quint16 value)
{
    return QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"), QLatin1String("0x"));
}

QString prefixed(const QString &text)
{
    return QStringLiteral("kestrelup-cli: ") + text;
}

QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace

ConsoleFrontEnd::ConsoleFrontEnd(const CommandLine &line, SessionPorts &ports, QObject *parent)
    : QObject(parent)
    , m_line(line)
    , m_session(ports, *this)
{
    m_session.setDeviceChoice([this](const QVector<DeviceIdentity> &devices) { return choose(devices); });
    connect(&m_session, &UpgradeSession::lookupFinished, this, [this](const FlowEnd &end) {
        if (m_waitingForLookup) {
            m_waitingForLookup = false;
            lookupDone(end);
        }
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

QString ConsoleFrontEnd::jsonText(const QJsonDocument &document)
{
    return QString::fromUtf8(document.toJson(QJsonDocument::Indented)).trimmed();
}

QJsonObject ConsoleFrontEnd::stamped(QJsonObject document)
{
    document.insert(QStringLiteral("schema"), kSchemaVersion);
    return document;
}

QJsonObject ConsoleFrontEnd::errorDocument(const FlowEnd &end, QJsonObject known, int signal)
{
    QString message = end.detail;
    message.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    known.insert(QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), exitCodeOf(end.kind, signal)},
                                                      {QStringLiteral("reason"), QString::fromLatin1(reasonOf(end.kind))},
                                                      {QStringLiteral("message"), message.trimmed()}});
    return stamped(known);
}

// Everything here was taken by the session as the flow ended: the session may have
// moved on since (read the device again, reset its offer).
QJsonObject ConsoleFrontEnd::documentOf(const FlowEnd &end) const
{
    using Command = CommandLine::Command;
    QJsonObject document;
    if (end.device.isValid()) {
        document.insert(QStringLiteral("device"), end.device.name);
        document.insert(QStringLiteral("model"), end.device.model);
        document.insert(QStringLiteral("serial"), end.device.serial);
    }
    // The last version the device told: after a flash, the one it came back with.
    const QString version = end.versionAfter.isEmpty() ? end.versionBefore : end.versionAfter;
    if (!version.isEmpty())
        document.insert(QStringLiteral("version"), version);
    if (m_line.command == Command::Check || m_line.command == Command::Upgrade) {
        if (!end.offered)
            document.insert(QStringLiteral("offered"), QJsonValue::Null);
        else
            document.insert(QStringLiteral("offered"), QJsonObject{{QStringLiteral("versionNumber"), end.offered->version},
                                                                   {QStringLiteral("fileName"), end.offered->fileName},
                                                                   {QStringLiteral("md5Code"), end.offered->md5},
                                                                   {QStringLiteral("describes"), end.offered->notes}});
    }
    if (m_line.command == Command::Flash || m_line.command == Command::Upgrade) {
        document.insert(QStringLiteral("versionBefore"), textOrNull(end.versionBefore));
        document.insert(QStringLiteral("versionExpected"), textOrNull(end.versionExpected));
        document.insert(QStringLiteral("versionAfter"), textOrNull(end.versionAfter));
        if (!end.package) {
            document.insert(QStringLiteral("package"), QJsonValue::Null);
        } else {
            const VerifiedPackage &package = *end.package;
            document.insert(QStringLiteral("package"),
                            QJsonObject{{QStringLiteral("name"), package.fileName()},
                                        {QStringLiteral("size"), package.size < 0 ? QJsonValue(QJsonValue::Null)
                                                                                  : QJsonValue(double(package.size))},
                                        {QStringLiteral("sha256"), textOrNull(package.sha256)},
                                        {QStringLiteral("trustedComment"), textOrNull(package.trustedComment)}});
        }
    }
    return stamped(document);
}

void ConsoleFrontEnd::finish(FlowEnd::Kind kind, const QString &detail)
{
    FlowEnd end = m_session.facts();
    end.kind = kind;
    end.detail = detail;
    finish(end);
}

void ConsoleFrontEnd::finish(const FlowEnd &end)
{
    if (m_finished)
        return;
    m_finished = true;
    m_console.endProgress();
    const int status = exitCodeOf(end.kind, m_console.lastSignal());
    // The server's words are data here: they may not move the cursor or hide a line.
    const QString text = terminalSafe(end.detail).trimmed();
    if (m_line.json) {
        QJsonObject document = documentOf(end);
        if (end.kind == FlowEnd::Kind::SeveralDevices)
            document.insert(QStringLiteral("devices"), deviceList(QVector<QString>()));
        if (status != 0)
            document = errorDocument(end, document, m_console.lastSignal());
        else if (m_line.command != CommandLine::Command::FirmwareVersion && m_line.command != CommandLine::Command::Check)
            document.insert(QStringLiteral("reason"), QString::fromLatin1(reasonOf(end.kind)));
        m_console.outDocument(jsonText(QJsonDocument(document)));
        if (status != 0 && !text.isEmpty())
            m_console.err(text);
    } else if (!text.isEmpty()) {
        if (status == 0)
            m_console.out(text);
        else
            m_console.err(text);
    }
    qDebug() << "kestrelup-cli ends with" << status << reasonOf(end.kind);
    emit finished(status);
}

void ConsoleFrontEnd::say(const QString &text, Channel channel)
{
    if (m_finished || text.isEmpty())
        return;
    QString shown = terminalSafe(text);
    while (shown.endsWith(QLatin1Char('\n')))
        shown.chop(1);
    // Standard output carries the command's result alone (with --json its document).
    if (channel == Channel::Notice || m_line.json)
        m_console.err(shown);
    else
        m_console.out(shown);
}

void ConsoleFrontEnd::run()
{
    m_console.catchInterrupt();

    using Command = CommandLine::Command;
    const bool confirms = m_line.command == Command::Flash || m_line.command == Command::Upgrade;
    if (m_line.command == Command::Flash && !QFileInfo(m_line.file).isFile()) {
        finish(FlowEnd::Kind::Usage, prefixed(tr("没有这个文件: %1").arg(m_line.file)));
        return;
    }
    if (confirms && !m_line.yes && !m_console.stdinIsTerminal()) {
        finish(FlowEnd::Kind::Usage, prefixed(tr("需要确认: 没有可以提问的终端, 请加上 --yes 运行")));
        return;
    }

    m_echo = m_line.command == Command::Flash || m_line.command == Command::Reboot;
    // A flash cut off earlier is told whatever the command.
    m_session.start();
    // A device whose flashing program tells its version answers seconds later: the
    // command acts once it has (the version before a flash is known).
    if (m_line.command != Command::List && m_session.isReadingFirmware()) {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(&m_session, &UpgradeSession::firmwareReadEnded, this, [this, connection] {
            disconnect(*connection);
            if (!m_finished)
                dispatch();
        });
        return;
    }
    dispatch();
}

void ConsoleFrontEnd::dispatch()
{
    using Command = CommandLine::Command;
    const bool confirms = m_line.command == Command::Flash || m_line.command == Command::Upgrade;
    // Twins are listed too: only an empty list is refused.
    if (m_line.command == Command::List && m_session.devices().isEmpty()) {
        finish(FlowEnd::Kind::NoDevice, UpgradeSession::noDeviceText());
        return;
    }
    if (m_line.command != Command::List) {
        if (const std::optional<FlowEnd> refusal = choiceRefusal()) {
            finish(*refusal);
            return;
        }
        if (const std::optional<FlowEnd> refusal = m_session.deviceRefusal(confirms)) {
            finish(*refusal);
            return;
        }
    }

    switch (m_line.command) {
    case Command::List:
        printDevices();
        return;
    case Command::FirmwareVersion:
        m_session.readVersion();
        return;
    case Command::Check:
    case Command::Upgrade:
        if (const std::optional<FlowEnd> end = m_session.lookupEnd())
            lookupDone(*end);
        else
            m_waitingForLookup = true;
        return;
    case Command::Flash:
        m_session.localUpgrade(m_line.force);
        return;
    case Command::Reboot:
        m_session.reboot();
        return;
    case Command::None:
    case Command::History:
    case Command::Help:
    case Command::Version:
    case Command::VendorFiles:  // main runs these without a session
    case Command::Attach:
        break;
    }
    finish(FlowEnd::Kind::Usage, QString());
}

DeviceIdentity ConsoleFrontEnd::choose(const QVector<DeviceIdentity> &devices)
{
    // list reads every device itself.
    if (m_line.command == CommandLine::Command::List)
        return DeviceIdentity();
    if (m_chosen.isValid()) {
        // Back from a flash at another node: the same row and serial.
        for (const DeviceIdentity &device : devices) {
            if (device == m_chosen
                || (device.row == m_chosen.row && !m_chosen.hidInfo.serialNumber.isEmpty()
                    && device.hidInfo.serialNumber == m_chosen.hidInfo.serialNumber)) {
                m_chosen = device;
                return device;
            }
        }
    }
    const QVector<DeviceIdentity> named = namedDevices(devices);
    // A serial two devices share names neither: their paths tell them apart.
    if (named.size() == 1)
        m_chosen = named.first();
    else if (m_line.device.isEmpty() && devices.size() == 1)
        return devices.first();
    else
        return DeviceIdentity();
    return m_chosen;
}

QVector<DeviceIdentity> ConsoleFrontEnd::namedDevices(const QVector<DeviceIdentity> &devices) const
{
    QVector<DeviceIdentity> named;
    for (const DeviceIdentity &device : devices) {
        if (!m_line.device.isEmpty()
            && (device.hidInfo.serialNumber == m_line.device || device.hidInfo.path == m_line.device))
            named << device;
    }
    return named;
}

std::optional<FlowEnd> ConsoleFrontEnd::choiceRefusal() const
{
    const QVector<DeviceIdentity> &devices = m_session.devices();
    if (devices.isEmpty() || m_session.selected().isValid())
        return std::nullopt;
    // Twins that no one named: refused as twins, as before.
    if (m_line.device.isEmpty() && m_session.duplicateFound())
        return std::nullopt;
    QStringList lines;
    for (const DeviceIdentity &device : devices)
        lines << QStringLiteral("  ") + deviceLine(device, QString());
    if (!m_line.device.isEmpty() && namedDevices(devices).isEmpty())
        return FlowEnd{FlowEnd::Kind::NoDevice,
                       tr("没有序列号或路径为 %1 的设备. 已连接的设备:").arg(m_line.device) + QLatin1Char('\n')
                           + lines.join(QLatin1Char('\n'))};
    return FlowEnd{FlowEnd::Kind::SeveralDevices,
                   tr("连接了多个设备, 请用 --device 序列号或路径选择一个:") + QLatin1Char('\n') + lines.join(QLatin1Char('\n'))};
}

QString ConsoleFrontEnd::deviceLine(const DeviceIdentity &device, const QString &version) const
{
    const auto orDash = [](const QString &text) { return text.isEmpty() ? QStringLiteral("-") : text; };
    QStringList columns{device.model(), orDash(version), orDash(device.hidInfo.serialNumber), device.hidInfo.path,
                        device.text};
    if (version.isNull())
        columns.removeAt(1);
    return columns.join(QStringLiteral("  "));
}

QJsonArray ConsoleFrontEnd::deviceList(const QVector<QString> &versions) const
{
    QJsonArray list;
    for (int i = 0; i < m_session.devices().size(); ++i) {
        const DeviceIdentity &device = m_session.devices().at(i);
        const SupportedDevice row = device.supportedDevice();
        const QString version = versions.value(i);
        list.append(QJsonObject{
            {QStringLiteral("text"), device.text},
            {QStringLiteral("name"), device.name},
            {QStringLiteral("model"), device.model()},
            {QStringLiteral("version"), textOrNull(version)},
            {QStringLiteral("serial"), device.hidInfo.serialNumber},
            {QStringLiteral("path"), device.hidInfo.path},
            {QStringLiteral("vendorId"), hex(row.vendorId)},
            {QStringLiteral("productId"), hex(row.productId)},
            {QStringLiteral("usagePage"), hex(row.usagePage)},
            {QStringLiteral("usage"), hex(row.usage)},
            {QStringLiteral("tool"), flashProgramName(row.program)},
        });
    }
    return list;
}

void ConsoleFrontEnd::printDevices()
{
    // Each device tells its version when it can (a flashing program's query takes
    // seconds); while a flash runs on the machine none is read.
    connect(&m_session, &UpgradeSession::allVersionsRead, this, &ConsoleFrontEnd::printDeviceList, Qt::UniqueConnection);
    m_session.readAllVersions();
}

void ConsoleFrontEnd::printDeviceList(const QVector<QString> &versions)
{
    if (m_finished)
        return;
    m_finished = true;
    const QJsonArray list = deviceList(versions);
    if (m_line.json) {
        m_console.outDocument(jsonText(QJsonDocument(stamped({{QStringLiteral("devices"), list}}))));
    } else {
        // model, version, serial, path, and the listed text with its numbers
        for (int i = 0; i < list.size(); ++i) {
            const QString version = list.at(i).toObject().value(QStringLiteral("version")).toString(QStringLiteral(""));
            m_console.out(terminalSafe(deviceLine(m_session.devices().at(i), version)));
        }
    }
    emit finished(0);
}

QString ConsoleFrontEnd::confirmationText(const QString &versionTo, const QString &file) const
{
    const FlowEnd facts = m_session.facts();
    const QString from = facts.versionBefore.isEmpty() ? QStringLiteral("?") : facts.versionBefore;
    const QString serial = facts.device.serial.isEmpty() ? QString() : QStringLiteral(" #") + facts.device.serial;
    if (versionTo.isEmpty())
        return terminalSafe(tr("用文件 %1 升级 %2 (现在运行 %3)?").arg(file, facts.device.name + serial, from));
    return terminalSafe(tr("用文件 %1 将 %2 从 %3 升级到 %4?").arg(file, facts.device.name + serial, from, versionTo));
}

void ConsoleFrontEnd::lookupDone(const FlowEnd &end)
{
    // check's result; for an upgrade a notice before its outcome.
    const Channel channel = m_line.command == CommandLine::Command::Check ? Channel::Result : Channel::Notice;
    if (!m_line.json && !end.versionBefore.isEmpty())
        say(end.device.name + QLatin1Char(' ') + UpgradeSession::versionText(end.versionBefore), channel);
    if (m_line.command == CommandLine::Command::Check || end.kind != FlowEnd::Kind::Offered) {
        finish(end);
        return;
    }
    say(end.detail, Channel::Notice);
    const ReleaseInfo offer = m_session.offer();
    if (!confirm(confirmationText(offer.versionNumber, offer.fileName)))
        return;
    m_echo = true;
    m_downloadSize = offer.packageSize.toLongLong();
    m_downloadClock.start();
    m_session.networkUpgrade(m_line.force);
}

bool ConsoleFrontEnd::confirm(const QString &question)
{
    if (m_line.yes)
        return true;
    switch (m_console.ask(question)) {
    case Console::Answer::Yes:
        return true;
    case Console::Answer::No:
        finish(FlowEnd::Kind::Declined, UpgradeSession::tr("已取消升级."));
        return false;
    case Console::Answer::Interrupted:
        finish(FlowEnd::Kind::Interrupted, prefixed(tr("已中断.")));
        return false;
    }
    return false;
}

void ConsoleFrontEnd::onInterrupt()
{
    if (m_finished)
        return;
    if (m_session.isFlashing()) {
        say(prefixed(tr("升级不会被中断: 它会运行到结束. 请勿断开设备.")), Channel::Notice);
        return;
    }
    // Stops the download and waits for it; the worker leaves no partial file.
    m_session.shutdown();
    finish(FlowEnd::Kind::Interrupted, prefixed(tr("已中断.")));
}

// ---- What the session shows ----

void ConsoleFrontEnd::showDevices(const QVector<DeviceIdentity> &devices, bool duplicate)
{
    Q_UNUSED(devices)
    Q_UNUSED(duplicate)
}

void ConsoleFrontEnd::showEntry(const QString &text, Entry kind)
{
    // The progress line tells it already.
    if (kind == Entry::Progress)
        return;
    // Red entries are warnings (a flash cut off earlier) whatever the command, and so are
    // notices (a flash not yet confirmed).
    if (kind == Entry::Red || kind == Entry::Notice || m_echo)
        say(text, Channel::Notice);
}

void ConsoleFrontEnd::showBox(Box kind, const QString &text)
{
    // A box repeats the end of a flow, told by flowEnded.
    Q_UNUSED(kind)
    Q_UNUSED(text)
}

bool ConsoleFrontEnd::askYesNo(const QString &text)
{
    // The session asks before a local flash; the question names what it would do.
    if (m_line.command == CommandLine::Command::Flash)
        return confirm(confirmationText(QString(), QFileInfo(m_line.file).absoluteFilePath()));
    return confirm(text);
}

bool ConsoleFrontEnd::askQuestion(const QString &text)
{
    // A check before the flash refused (never asked with --force): the flow's end tells
    // the refusal, a terminal is not asked to go on.
    if (m_session.isCheckingReadiness()) {
        say(prefixed(tr("--force 可以强制升级此文件.")), Channel::Notice);
        return false;
    }
    // A warning the user may override: --force does, for a file of their own. An offered
    // release that names another model is refused.
    say(text, Channel::Notice);
    if (!m_line.force && m_line.command == CommandLine::Command::Flash)
        say(prefixed(tr("--force 可以强制升级此文件.")), Channel::Notice);
    // upgrade --force overrides the checks of the machine and the device (the session
    // takes it as told), never the model check of an offered release.
    return m_line.force && m_line.command == CommandLine::Command::Flash;
}

void ConsoleFrontEnd::setBusy(bool busy)
{
    // The flashing program runs shielded from our signals; the console has nothing to
    // lock.
    Q_UNUSED(busy)
}

void ConsoleFrontEnd::showProgress(int percent)
{
    if (m_finished)
        return;
    // The session's last 100 % after a flash or its wait belongs to no running phase.
    if (m_session.isWaitingForReturn())
        m_console.progress(QStringLiteral("wait"), percent);
    else if (m_session.isFlashing())
        m_console.progress(QStringLiteral("flash"), percent, -1, -1, m_session.timeLeft());
    else if (m_session.isDownloading())
        m_console.progress(QStringLiteral("download"), percent, m_downloadSize, m_downloadClock.elapsed());
}

QString ConsoleFrontEnd::chooseFirmwareFile()
{
    return QFileInfo(m_line.file).absoluteFilePath();
}

void ConsoleFrontEnd::flowEnded(const FlowEnd &end)
{
    if (end.kind == FlowEnd::Kind::VersionRead && !m_line.json) {
        FlowEnd shown = end;
        shown.detail = end.device.name + QLatin1Char(' ') + end.detail;
        finish(shown);
        return;
    }
    finish(end);
}
