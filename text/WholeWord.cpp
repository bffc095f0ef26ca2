/*
 * Checks for a whole-word occurrence by trying every match of the word and testing the character
 * on each side of it.
 */
#include "text/WholeWord.h"

namespace {

bool isWordCharacter(const QString &text, int index)
{
    return index >= 0 && index < text.size() && text.at(index).isLetterOrNumber();
}

} // namespace

bool standsAsWord(const QString &word, const QString &text)
{
    if (word.isEmpty())
        return false;
    // Searching again from at + 1, not past the match, also tries overlapping matches: in "xab ab"
    // the hit at 1 fails on the "x" and the hit at 4 passes.
    for (int at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        if (!isWordCharacter(text, at - 1) && !isWordCharacter(text, at + word.size()))
            return true;
    }
    return false;
}
