/*
 * Folds letters by plain ASCII ranges, whatever the locale, so the bytes of non-ASCII characters
 * in UTF-8 text keep their values.
 */
#include "SambaNames.h"

std::string AsciiLower(std::string_view text)
{
    std::string lower(text);
    for (char &c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return lower;
}

std::string SambaComparable(std::string_view text)
{
    std::string result;
    for (const char c : AsciiLower(text)) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r')
            result += c;
    }
    return result;
}

std::string NetbiosName(std::string_view name)
{
    // substr clamps the count, so a shorter or empty name is taken whole.
    std::string result(name.substr(0, 15));
    for (char &c : result) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return result;
}
