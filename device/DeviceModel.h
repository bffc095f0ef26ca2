#pragma once

#include <QString>

// What the maker's names tell about a device, whatever row of the table serves it.

// The name without the maker's prefixes ("Norvo DAC" -> "DAC"): the model a package's
// file name shows.
QString modelOfName(const QString &deviceName);

// The model stands in the file's own name (not in a folder of its path) as a whole word:
// neither preceded nor followed by a letter or digit, in its own letter case. An empty
// model is named nowhere: a device of unknown model is always asked about.
bool modelNamedIn(const QString &model, const QString &fileName);

// The maker's PEQ settings tool serves this device: one of the words of its name is a
// family the tool knows.
bool hasPeqTool(const QString &deviceName);
