#include "device/DeviceModel.h"

#include "text/WholeWord.h"

namespace {

// What the maker puts before a model in a device's name.
const char *const kMakerPrefixes[] = {"Norvo ", "VORURODIRORI "};
// The model families whose equaliser the maker's PEQ settings tool edits.
const char *const kPeqFamilies[] = {"Velmora", "Sorvik", "Tarnik", "Dravel"};

} // namespace

QString modelOfName(const QString &deviceName)
{
    QString model = deviceName;
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (const char *prefix : kMakerPrefixes) {
            if (model.startsWith(QLatin1String(prefix))) {
                model.remove(0, int(qstrlen(prefix)));
                stripped = true;
            }
        }
    }
    return model;
}

bool modelNamedIn(const QString &model, const QString &fileName)
{
    const int folderEnd = qMax(fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\')));
    return standsAsWord(model, fileName.mid(folderEnd + 1));
}

bool hasPeqTool(const QString &deviceName)
{
    for (const char *family : kPeqFamilies) {
        if (standsAsWord(QLatin1String(family), deviceName))
            return true;
    }
    return false;
}
