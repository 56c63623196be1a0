// File names are byte strings: a log may be named with bytes that are not
// UTF-8 (a recording copied from an old system, a name mangled by a USB
// stick). The window keeps such a name in a QString without losing a byte:
// every byte that is not part of valid UTF-8 becomes one lone low surrogate
// U+DC80..U+DCFF, which no valid name produces, and turns back into that same
// byte when the name is handed to the file system. Qt's own QFile::decodeName
// replaces those bytes with U+FFFD, so the name could not be opened again.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <string>

namespace ze4::ui {

// Bytes of a file name -> the window's text of it (lossless, see above).
QString DecodeFileName(const QByteArray& bytes);
inline QString DecodeFileName(const std::string& bytes) {
  return DecodeFileName(QByteArray::fromStdString(bytes));
}
// The window's text of a file name -> its bytes: the exact inverse of DecodeFileName.
QByteArray EncodeFileName(const QString& name);

// The name as an operator reads it: every byte that is not UTF-8 shown as
// \xFF (upper-case hex digits).
QString DisplayFileName(const QString& name);

// The file name part of a path (after its last '/'), shown readably.
QString DisplayBaseName(const QString& path);

// The inverse of DisplayFileName: each \xFF (a byte 0x80..0xFF) back to
// the byte it shows.
QString UnescapeFileName(const QString& shown);

// A path as a file dialog hands it over. Qt's dialogs cannot list a name that
// is not UTF-8, so the operator types it as the window shows it, with \xFF
// escapes: when the path as typed does not exist and its unescaped form (or,
// for a file to be created, its folder) does, the unescaped form is taken.
// A path holding U+FFFD (Qt's stand-in for such bytes) that does not exist is
// mended part by part with the one entry of each folder that reads the same
// that way. Otherwise the path is returned as it is.
QString ResolveToolkitPath(const QString& path);

// The program's arguments (without the program name), decoded losslessly.
QStringList ArgumentsOf(int argc, char** argv);

}  // namespace ze4::ui
