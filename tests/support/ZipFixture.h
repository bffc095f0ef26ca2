#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

// Release archives made with Info-ZIP's zip, the tool the maker packs releases with.
namespace ZipFixture {

// Packs the files (relative path -> contents) into zipPath, adding the paths in the
// order given; a path ending in "/" adds that folder's own entry. Executable bits are
// set on paths listed in executables. False when zip failed.
bool make(const QString &zipPath, const QMap<QString, QByteArray> &files, const QStringList &order,
          const QStringList &executables = {});

// Replaces equal-length texts in the archive's bytes, to forge entry names zip would
// never write (such as "../x").
bool patch(const QString &zipPath, const QMap<QByteArray, QByteArray> &replacements);

// An entry as another tool stores it: the name's bytes as given (no UTF-8 flag), the
// data uncompressed, the host system and external attributes of the central directory.
struct RawEntry {
    enum Host : quint8 { Fat = 0, Unix = 3 };
    QByteArray name;
    QByteArray data;
    Host host = Fat;
    quint32 attributes = 0;
};

// Writes exactly these entries, in this order, as a zip file.
bool writeRaw(const QString &zipPath, const QVector<RawEntry> &entries);

// Every file and folder below root (hidden ones included) with the file contents;
// folders map to "<dir>".
QMap<QString, QByteArray> snapshot(const QString &root);

} // namespace ZipFixture
