/*
 * Converts file names losslessly between raw bytes and QString, converts that text to and from the
 * \xNN form the window shows, and maps paths from Qt's file dialogs back to names on disk.
 * DecodeFileName and EncodeFileName are inverses through one escape range, with Utf8SequenceAt and
 * AppendUtf8 doing the UTF-8 work. ResolveToolkitPath first tests the path as given, then its
 * unescaped form, then mends U+FFFD parts by scanning folders. Every check of the file system goes
 * through EncodeFileName, so escaped bytes reach it unchanged.
 */
#include "file_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QFile>
#include <cstdint>
#include <memory>

namespace ze4::ui {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // byte b (0x80..0xFF) <-> U+DC00 + b

// Length of the valid UTF-8 sequence at s[i..n), 0 when there is none there
// (overlong forms, UTF-16 surrogates and code points above U+10FFFF are not valid).
int Utf8SequenceAt(const unsigned char* s, qsizetype i, qsizetype n, char32_t& cp) {
  const unsigned char b = s[i];
  int len = 0;
  char32_t min = 0;
  if (b < 0x80) {
    cp = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the name, like a final E2 82, is invalid as a whole.
  if (i + len > n) return 0;
  for (int k = 1; k < len; ++k) {
    const unsigned char c = s[i + k];
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // C3 A9 gives cp 0xE9. C0 80 gives 0, which is below min 0x80, and ED A0 80 gives the surrogate
  // 0xD800; both are rejected.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool IsEscapedByte(char16_t u) { return u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF; }

void AppendUtf8(char32_t cp, QByteArray& out) {
  if (cp < 0x80) {
    out.append(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.append(static_cast<char>(0xC0 | (cp >> 6)));
    out.append(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.append(static_cast<char>(0xE0 | (cp >> 12)));
    out.append(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.append(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.append(static_cast<char>(0xF0 | (cp >> 18)));
    out.append(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.append(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.append(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

QString DecodeFileName(const QByteArray& bytes) {
  QString out;
  // Each byte yields at most one UTF-16 unit, and four bytes yield two, so the byte count is room
  // enough.
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype n = bytes.size();
  for (qsizetype i = 0; i < n;) {
    char32_t cp = 0;
    const int len = Utf8SequenceAt(s, i, n, cp);
    if (len == 0) {
      // Any byte below 0x80 is a whole sequence, so only 0x80..0xFF get here and the escape lands
      // in U+DC80..U+DCFF. Scanning goes on at the next byte, so the valid text after a bad byte
      // is kept.
      out.append(QChar(static_cast<char16_t>(kEscapeBase + s[i])));
      ++i;
      continue;
    }
    if (QChar::requiresSurrogates(cp)) {
      out.append(QChar(QChar::highSurrogate(cp)));
      out.append(QChar(QChar::lowSurrogate(cp)));
    } else {
      out.append(QChar(static_cast<char16_t>(cp)));
    }
    i += len;
  }
  return out;
}

QByteArray EncodeFileName(const QString& name) {
  QByteArray out;
  out.reserve(name.size());
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t u = name[i].unicode();
    // Decoded names hold surrogate pairs only when they come from one four-byte sequence.
    if (QChar::isHighSurrogate(u) && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
      AppendUtf8(QChar::surrogateToUcs4(u, name[i + 1].unicode()), out);
      ++i;
    } else if (IsEscapedByte(u)) {
      out.append(static_cast<char>(u - kEscapeBase));
    } else if (QChar::isSurrogate(u)) {
      AppendUtf8(0xFFFD, out);  // a lone surrogate no decoded name holds
    } else {
      AppendUtf8(u, out);
    }
  }
  return out;
}

QString DisplayFileName(const QString& name) {
  QString out;
  out.reserve(name.size());
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t u = name[i].unicode();
    const bool pair =
        QChar::isHighSurrogate(u) && i + 1 < name.size() && name[i + 1].isLowSurrogate();
    if (pair) {
      out.append(name[i]);
      out.append(name[++i]);
    } else if (IsEscapedByte(u)) {
      // The byte is 0x80..0xFF, so the hex always has two digits: U+DCE9 shows as \xE9.
      out +=
          QStringLiteral("\\x") + QString::number(static_cast<int>(u - kEscapeBase), 16).toUpper();
    } else if (QChar::isSurrogate(u)) {
      out.append(QChar::ReplacementCharacter);
    } else {
      out.append(name[i]);
    }
  }
  return out;
}

QString DisplayBaseName(const QString& path) {
  return DisplayFileName(path.mid(path.lastIndexOf('/') + 1));
}

namespace {

bool Exists(const QString& path) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link whose target is gone still counts as
  // existing.
  return ::lstat(EncodeFileName(path).constData(), &st) == 0;
}

// The one entry of folder whose name Qt would show as `shown`; empty when
// there is none or more than one.
QString EntryShownAs(const QString& folder, const QString& shown) {
  // The unique_ptr runs closedir on every return. An empty folder means the current directory.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(
      ::opendir(EncodeFileName(folder.isEmpty() ? QStringLiteral(".") : folder).constData()),
      ::closedir);
  if (!dir) return QString();
  QString found;
  int matches = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const QByteArray name(entry->d_name);
    // The entry is compared in Qt's lossy decoding, as the dialog showed it, but returned in the
    // lossless one, so its bytes survive.
    if (QFile::decodeName(name) != shown) continue;
    found = DecodeFileName(name);
    ++matches;
  }
  // Names that differ only in bytes Qt turns into U+FFFD read alike, and then none is chosen.
  return matches == 1 ? found : QString();
}

}  // namespace

QString UnescapeFileName(const QString& shown) {
  QString out;
  out.reserve(shown.size());
  for (qsizetype i = 0; i < shown.size(); ++i) {
    // The test i + 3 < size makes sure the four characters \xNN fit. A value below 0x80, like
    // \x41, stays as typed.
    if (shown[i] == '\\' && i + 3 < shown.size() && shown[i + 1] == 'x') {
      bool ok = false;
      const int byte = shown.mid(i + 2, 2).toInt(&ok, 16);
      if (ok && byte >= 0x80 && byte <= 0xFF) {
        out.append(QChar(static_cast<char16_t>(kEscapeBase + byte)));
        i += 3;
        continue;
      }
    }
    out.append(shown[i]);
  }
  return out;
}

QString ResolveToolkitPath(const QString& path) {
  if (path.isEmpty() || Exists(path)) return path;
  // Typed as the window shows names: \xFF for each byte that is not UTF-8.
  const QString unescaped = UnescapeFileName(path);
  if (unescaped != path) {
    // The folder is everything before the last '/', but at least one character, so "/name" yields
    // "/".
    const QString folder = unescaped.left(std::max<qsizetype>(unescaped.lastIndexOf('/'), 1));
    if (Exists(unescaped) || Exists(folder)) return unescaped;
  }
  if (!path.contains(QChar(QChar::ReplacementCharacter))) return path;
  // Component by component from the root, so that a folder's name is mended
  // as well as the file's; a last part that does not exist yet (a file about
  // to be saved) stays as it is.
  const QStringList parts = path.split('/');
  QString resolved;
  for (qsizetype i = 0; i < parts.size(); ++i) {
    QString part = parts[i];
    const QString folder =
        i == 0 ? QString() : (resolved.isEmpty() ? QStringLiteral("/") : resolved);
    if (part.contains(QChar(QChar::ReplacementCharacter)) &&
        !Exists(i == 0 ? part : folder + (folder.endsWith('/') ? "" : "/") + part)) {
      const QString entry = EntryShownAs(folder, part);
      if (!entry.isEmpty()) part = entry;
    }
    resolved = i == 0 ? part : resolved + '/' + part;
  }
  return resolved;
}

QStringList ArgumentsOf(int argc, char** argv) {
  QStringList args;
  // The loop starts at 1 to skip the program name, and each argument is read up to its NUL byte.
  for (int i = 1; i < argc; ++i) args << DecodeFileName(QByteArray(argv[i]));
  return args;
}

}  // namespace ze4::ui
