// Fixture logs for the window tests, built byte by byte: KISS frames holding
// AX.25 frames, beacons with known telemetry bytes.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>

namespace ze4::uitest {

// AX.25 address field: six characters shifted left one bit, then the SSID byte.
inline QByteArray Address(const QByteArray& call, int ssid = 0) {
  QByteArray out;
  const QByteArray padded = call.leftJustified(6, ' ', true);
  for (char ch : padded) out.append(static_cast<char>(static_cast<std::uint8_t>(ch) << 1));
  out.append(static_cast<char>(0x60 | (ssid << 1)));
  return out;
}

// FEND, the escaped frame content, FEND.
inline QByteArray KissFrame(const QByteArray& content) {
  QByteArray out(1, '\xC0');
  for (char ch : content) {
    if (ch == '\xC0') {
      out.append("\xDB\xDC", 2);
    } else if (ch == '\xDB') {
      out.append("\xDB\xDD", 2);
    } else {
      out.append(ch);
    }
  }
  out.append('\xC0');
  return out;
}

inline QByteArray Ax25(const QByteArray& dest, const QByteArray& source, const QByteArray& info) {
  QByteArray content(1, '\0');  // KISS command byte
  content += Address(dest);
  content += Address(source);
  content.append('\x03');
  content.append('\xF0');
  content += info;
  return content;
}

// The information field of beacon k (1-based): frame positions 18..145.
// Known values (channel: text shown):
//   SeqNo 260 + k; RtcTime 09/27/12 17:05:03
//   0: 3 x AdcVolts(k % 100)   3: 2.00     58: 00000101   60: 2.50 (0.03904 x 64)
//   61: 20.00   72: 123   83: 1000000   87: 7   93: 09/5/12 7:8:9   94: -2   95: 0BADF00D
inline QByteArray BeaconInfo(int k) {
  QByteArray info(128, '\0');
  auto put = [&info](int position, int value) {
    info[position - 18] = static_cast<char>(value & 0xFF);
  };
  const int seq = 260 + k;
  put(19, seq);
  put(20, seq >> 8);
  const int clock[] = {9, 27, 12, 17, 5, 3};
  for (int i = 0; i < 6; ++i) put(21 + i, clock[i]);
  put(27, k % 100);
  put(30, 2);
  put(85, 0x05);
  put(87, 64);
  put(88, 20);
  put(103, 123);
  put(114, 0x40);
  put(115, 0x42);
  put(116, 0x0F);
  const int errDate[] = {5, 12, 7, 8, 9};
  for (int i = 0; i < 5; ++i) put(124 + i, errDate[i]);
  put(129, 0xFE);
  put(130, 0x0D);
  put(131, 0xF0);
  put(132, 0xAD);
  put(133, 0x0B);
  put(134, 7);
  return info;
}

inline QByteArray Beacon(int k) { return KissFrame(Ax25("Q7KZ", "Q7KZ", BeaconInfo(k))); }

// A log of `beacons` beacons, then (when lastSource is not empty) one frame
// of another station, which the "Source Call" box shows at the end.
inline QByteArray FixtureLog(int beacons, const QByteArray& lastSource = "N0CALL") {
  QByteArray log;
  for (int k = 1; k <= beacons; ++k) log += Beacon(k);
  if (!lastSource.isEmpty()) log += KissFrame(Ax25("CQ", lastSource, "hello"));
  return log;
}

inline bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every entry of a folder, hidden ones and dangling links too, by name: what
// an operator would find there.
inline QStringList Entries(const QString& folder) {
  return QDir(folder).entryList(
      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Drags mime onto target and drops it there, as a file manager would. False
// when target refuses the drag (then nothing is dropped).
inline bool DropOn(QWidget* target, const QMimeData& mime) {
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return true;
}

}  // namespace ze4::uitest
