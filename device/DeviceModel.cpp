#include "device/DeviceModel.h"

namespace {

// What the maker puts before a model in a device's name.
const char *const kMakerPrefixes[] = {"Norvo ", "VORURODIRORI "};
// The model families whose equaliser the maker's PEQ settings tool edits.
const char *const kPeqFamilies[] = {"Velmora", "Sorvik", "Tarnik", "Dravel"};

bool isWordCharacter(const QString &text, int index)
{
    return index >= 0 && index < text.size() && text.at(index).isLetterOrNumber();
}

// word occurs in text with no letter or digit right before or after it.
bool standsAsWord(const QString &word, const QString &text)
{
    if (word.isEmpty())
        return false;
    for (int at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        if (!isWordCharacter(text, at - 1) && !isWordCharacter(text, at + word.size()))
            return true;
    }
    return false;
}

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
