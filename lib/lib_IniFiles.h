// Settings files in INI format. Every operation takes the file's full path, reads the file, does
// one thing and, for the writing ones, replaces the file in one atomic step before it returns; no
// file stays open between calls. A write changes only the lines it concerns: comments, blank
// lines, unknown lines, line endings, a byte-order mark and bytes in other encodings stay exactly
// as they were.
//
// How a file is read:
// - "[name]" starts a section; ";" starts a comment; "name=value" is a key. Blanks and tabs
//   around names and values do not count, and one pair of quotes around a value is dropped.
// - Section and key names match without regard to case. Sections of the same name that appear
//   more than once are read as one, in file order; of keys that appear more than once, the first
//   counts.
// - A section exists when it holds at least one key.
// - Names and values are read as UTF-8, or as Windows-1252 where they are not valid UTF-8; a
//   value ends at a NUL byte. A file that starts with a UTF-16 byte-order mark (little- or
//   big-endian, as Windows Notepad saves "Unicode") is read and written in UTF-16; a surrogate
//   without its other half and an odd last byte stay as they are.
// - A line ends at LF, with or without a CR before it; in a file that has CRs but no LF, at CR.
//   New lines end the way the lines of the file do.
#pragma once

#include "lib_NameList.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// If the section exists, removes its headers and keys and returns true; false when it does not
// exist or the file cannot be written.
bool IniEraseSection(const QString &file, const QString &section);
// If the section exists, replaces list with its key names in file order and returns true;
// otherwise leaves list as it is and returns false.
bool IniReadSection(const QString &file, const QString &section, QStringList &list);
// The key's value as a Boolean: a decimal number, or a hexadecimal one after 0x or 0X, is true
// when it is not zero. Anything else, or no such key, gives false.
bool IniReadBool(const QString &file, const QString &section, const QString &key);
// The key's value; empty when there is no such key.
QString IniReadString(const QString &file, const QString &section, const QString &key);
// Writes "1" or "0" when the key is absent or overwrite is true, and returns whether it did.
bool IniWriteBool(const QString &file, const QString &section, const QString &key, bool value,
                  bool overwrite);
// Writes the value when the key is absent or overwrite is true, and returns whether it did. A
// value cannot hold a line break or a NUL character.
bool IniWriteString(const QString &file, const QString &section, const QString &key,
                    const QString &value, bool overwrite);

using IniKeys = QList<QPair<QString, QString>>;

// For each key name of the section in file order, the value IniReadString gives for it, all in
// one reading of the file. Returns false, leaving values as they are, when the section does not
// exist.
bool IniReadSectionValues(const QString &file, const QString &section, QStringList &values);
// The values of the section's keys in file order, as IniReadSectionValues gives them. asWritten
// tells whether the file already holds exactly what IniReplaceSectionWithList would make of it
// with these values (the keys keyPrefix0, keyPrefix1 and so on, in order, written as it writes
// them), so that writing them back can be left out. Returns false, leaving values and asWritten
// as they are, when the section does not exist.
bool IniReadSectionList(const QString &file, const QString &section, const QString &keyPrefix,
                        QStringList &values, bool &asWritten);
// IniReadSectionList into a list of names as it is held: one pass over the file, which keeps no
// line.
bool IniReadSectionNames(const QString &file, const QString &section, const QString &keyPrefix,
                         TNameList &values, bool &asWritten);
// Leaves the file as erasing the section and then writing each key in turn would, but in a single
// atomic write. Returns false when the file cannot be written or a name or value cannot be
// stored.
bool IniReplaceSection(const QString &file, const QString &section, const IniKeys &keys);
// IniReplaceSection with the keys keyPrefix0, keyPrefix1 and so on, holding the values in turn: a
// list kept as a section, written without making a key for each value first.
bool IniReplaceSectionWithList(const QString &file, const QString &section,
                               const QString &keyPrefix, const QStringList &values);
// IniReplaceSectionWithList from a list of names as it is held, written piece by piece: a history
// of many names is not held once more as the file's bytes.
bool IniReplaceSectionWithNames(const QString &file, const QString &section,
                                const QString &keyPrefix, const TNameList &values);
