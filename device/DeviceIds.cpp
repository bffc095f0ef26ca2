// Writes the packaging's lists of the supported devices' USB ids from the table, so that
// a new row reaches them without a second edit:
//   kestrel_device_ids udev OUT                the udev rule that lets the user at the
//                                              seat open the devices' HID interfaces
//   kestrel_device_ids metainfo TEMPLATE OUT   the template with its line holding
//                                              @KESTREL_MODALIASES@ replaced by one
//                                              modalias per id, in that line's indent
#include "device/SupportedDevice.h"

#include <QFile>
#include <QPair>
#include <QSaveFile>
#include <QVector>

#include <cstdio>

namespace {

QVector<QPair<quint16, quint16>> usbIds()
{
    QVector<QPair<quint16, quint16>> ids;
    for (const SupportedDevice &row : supportedDeviceTable()) {
        const QPair<quint16, quint16> id{row.vendorId, row.productId};
        if (!ids.contains(id))
            ids.append(id);
    }
    return ids;
}

QByteArray udevRule()
{
    QByteArray rule = "# Norvo USB audio devices the upgrade tool flashes: let the user at the seat open\n"
                      "# their HID interfaces. sysfs spells the ids in lower-case hexadecimal.\n";
    for (const auto &id : usbIds())
        rule += QByteArray::fromStdString(QString::asprintf(
                    "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"%04x\", ATTRS{idProduct}==\"%04x\", TAG+=\"uaccess\"\n",
                    id.first, id.second).toStdString());
    return rule;
}

bool metainfo(const QByteArray &text, QByteArray &out)
{
    const QByteArray marker = "@KESTREL_MODALIASES@";
    bool found = false;
    for (const QByteArray &line : text.split('\n')) {
        if (!line.contains(marker)) {
            out += line + '\n';
            continue;
        }
        found = true;
        const QByteArray indent = line.left(line.indexOf(marker));
        for (const auto &id : usbIds())
            out += indent + QString::asprintf("<modalias>usb:v%04Xp%04Xd*</modalias>\n", id.first, id.second).toLatin1();
    }
    out.chop(1);  // the split's last piece had no line end
    return found;
}

bool write(const char *path, const QByteArray &contents)
{
    QSaveFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() && file.commit();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "udev") == 0)
        return write(argv[2], udevRule()) ? 0 : 1;
    if (argc == 4 && qstrcmp(argv[1], "metainfo") == 0) {
        QFile in(QString::fromLocal8Bit(argv[2]));
        QByteArray out;
        if (!in.open(QIODevice::ReadOnly) || !metainfo(in.readAll(), out)) {
            std::fprintf(stderr, "kestrel_device_ids: no @KESTREL_MODALIASES@ line in %s\n", argv[2]);
            return 1;
        }
        return write(argv[3], out) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: kestrel_device_ids udev OUT | metainfo TEMPLATE OUT\n");
    return 2;
}
