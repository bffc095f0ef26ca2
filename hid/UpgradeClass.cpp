/*
 * Finds the connected supported device, remembers its table row by display name, and talks to it
 * over HID feature reports. listSupportedDevices fills m_deviceByName. The getters and
 * rebootDevice map a display text back to that row through deviceName. readItem and rebootAt open
 * the device by path, send a request built by HidReport, and close it again. m_openError and
 * m_reportError hold the reasons for the last failure.
 */
#include "hid/UpgradeClass.h"

#include "hid/HidReport.h"

#include <hidapi.h>

#include <cerrno>
#include <cstring>

#include <QCoreApplication>
#include <QDebug>

namespace {

QString hidErrorText(hid_device *device)
{
    const wchar_t *text = hid_error(device);
    return text ? QString::fromWCharArray(text) : QString();
}

} // namespace

hid_device *UpgradeClass::open(const QString &path)
{
    // errno is cleared so a stale value is not reported. EIO stands in when open fails without
    // setting errno, so m_openError is nonzero whenever device is null.
    errno = 0;
    hid_device *device = hid_open_path(path.toLocal8Bit().constData());
    // hidapi's hidraw backend leaves open(2)'s errno: EACCES is a missing udev permission.
    m_openError = device ? 0 : (errno != 0 ? errno : EIO);
    if (!device)
        qDebug() << "hid_open_path" << path << "failed:" << strerror(m_openError);
    return device;
}

QStringList UpgradeClass::listSupportedDevices()
{
    QStringList entries;
    // Rows are copied, so setting name leaves the table untouched. The loop stops at the first row
    // whose device answers, so table order decides and at most one entry is listed.
    for (SupportedDevice row : supportedDeviceTable()) {
        const QString text = getDeviceInfo(row.vendorId, row.productId, row.usagePage, row.usage, row.hidInfo);
        if (text.isEmpty())
            continue;
        entries.append(text);
        row.name = deviceName(text);
        m_deviceByName[row.name] = row;
        break;
    }
    if (entries.isEmpty())
        entries.append(QCoreApplication::translate("QObject", "没有找到设备"));
    return entries;
}

QString UpgradeClass::getToolPath(const QString &text, QString &name)
{
    // Texts without '(' are rejected before any lookup; the other getters do the same.
    if (!text.contains(QLatin1Char('(')))
        return QString();
    name = deviceName(text);
    return m_deviceByName[name].toolPath;
}

SupportedDevice UpgradeClass::getSupportedDevice(const QString &text)
{
    if (!text.contains(QLatin1Char('(')))
        return SupportedDevice();
    return m_deviceByName[deviceName(text)];
}

QString UpgradeClass::getDefaultVersion(const QString &text)
{
    if (!text.contains(QLatin1Char('(')))
        return QString();
    return m_deviceByName[deviceName(text)].defaultVersion;
}

QString UpgradeClass::getFirmwareVersion(const QString &text, QString &name)
{
    if (!text.contains(QLatin1Char('(')))
        return QString();
    name = deviceName(text);
    // Reset so the caller sees only an open failure from this call.
    m_openError = 0;
    const SupportedDevice row = m_deviceByName[name];
    // A name that matched no row has no table row: nothing to ask.
    if (row.toolPath.isEmpty())
        return QString();
    switch (row.versionSource) {
    case VersionSource::HidReports: {
        // Name and version each open and close the device once, in that order. A reported name
        // replaces the one taken from the text only when it is non-empty.
        const QString reportedName = readDeviceName(row);
        const QString version = readFirmwareVersion(row);
        if (!reportedName.isEmpty())
            name = reportedName;
        return version;
    }
    case VersionSource::ProgramQuery:
        // These devices tell it through their flashing program (HardwarePorts asks it).
        break;
    }
    return QString();
}

int UpgradeClass::sendHidCommand(hid_device *device, unsigned char reportId, quint32 parameter,
                                 const unsigned char *payload, int payloadLength)
{
    const QByteArray report = HidReport::request(reportId, parameter, payload, payloadLength);
    const int result = hid_send_feature_report(
        device, reinterpret_cast<const unsigned char *>(report.constData()), report.size());
    if (result < 0)
        qDebug() << "hid_send_feature_report error=" << hidErrorText(device);
    return result;
}

QString UpgradeClass::readItem(const SupportedDevice &row, unsigned char item)
{
    hid_device *device = open(row.hidInfo.path);
    if (!device)
        return QString();

    QByteArray answer(HidReport::Size, '\0');
    const unsigned char payload[2] = {0x02, item};
    if (sendHidCommand(device, HidReport::ReportId, 0, payload, 2) < 0) {
        qDebug() << "hid_send_feature_report error=" << hidErrorText(device);
    } else {
        // The first byte must hold the report ID for hid_get_feature_report; the rest is
        // overwritten by the answer.
        answer[0] = static_cast<char>(HidReport::ReportId);
        if (hid_get_feature_report(device, reinterpret_cast<unsigned char *>(answer.data()), answer.size()) < 0)
            qDebug() << "hid_get_feature_report error=" << hidErrorText(device);
    }
    // The buffer is parsed even after a failed step, and the device is closed only after that.
    const QString result = HidReport::answerMember(HidReport::answerText(answer), item);
    hid_close(device);
    return result;
}

QString UpgradeClass::readDeviceName(SupportedDevice row)
{
    return readItem(row, HidReport::NameItem);
}

QString UpgradeClass::readFirmwareVersion(SupportedDevice row)
{
    return HidReport::reshapeVersion(readItem(row, HidReport::VersionItem));
}

bool UpgradeClass::rebootDevice(QString text)
{
    if (!text.contains(QLatin1Char('(')))
        return false;
    return rebootAt(m_deviceByName.value(deviceName(text)).hidInfo.path);
}

bool UpgradeClass::rebootAt(const QString &path)
{
    // Cleared on each call so an earlier error is not reported again; an open failure is recorded
    // in m_openError instead.
    m_reportError.clear();
    hid_device *device = open(path);
    if (!device)
        return false;
    const bool sent = sendHidCommand(device, HidReport::ReportId, HidReport::RebootParameter, nullptr, 0) >= 0;
    if (!sent) {
        m_reportError = hidErrorText(device);
        qDebug() << "hid_send_feature_report error=" << m_reportError;
    }
    hid_close(device);
    return sent;
}
