#pragma once

#include <QString>

// The whole-word rule by which a model is named: word occurs in text, in its own letter
// case, with no letter or digit right before or after it. An empty word stands nowhere.
// One rule for a file's name and a release's claims, so the two can never disagree.
bool standsAsWord(const QString &word, const QString &text);
