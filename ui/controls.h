// The main window's controls, under the names operators and the report know
// them by. Arrays are indexed by channel number (0..95); Frame and Text3 by
// their own numbers, which start at 1 (index 0 is unused and null).
#pragma once

#include <array>

#include "decoder/store.h"

class QAction;
class QButtonGroup;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QRadioButton;
class QScrollBar;

namespace ze4::ui {

class ChannelChart;

inline constexpr int kFrameCount = 14;

struct Controls {
  std::array<QRadioButton*, kValueCount> Option2{};  // selection mark, channels 0..92
  std::array<QLabel*, kChannelCount> Label1{};       // channel name
  std::array<QLineEdit*, kChannelCount> Text1{};     // readout
  std::array<QLabel*, kValueCount> Label2{};         // unit
  QButtonGroup* Option2Group = nullptr;              // keeps exactly one mark across all frames

  std::array<QGroupBox*, kFrameCount + 1> Frame{};  // Frame[1..14]
  std::array<QLabel*, 4> Subheading{};              // "Batt A", "Batt B", "Data", "Status"

  std::array<QLineEdit*, 4> Text3{};     // [1] RtcTime, [2] SeqNo, [3] Source Call
  QLabel* time1 = nullptr;               // "RTC Time (PDT)"
  QLabel* Label4 = nullptr;              // "Snapshot Seqence"
  QLabel* Label6 = nullptr;              // "Source Call"
  QLabel* Label7 = nullptr;              // "Frame"
  QLineEdit* Text2 = nullptr;            // position indicator "#3 / 17"
  QPlainTextEdit* Text4 = nullptr;       // hex dump of the payload
  QScrollBar* HScroll1 = nullptr;        // snapshot navigation
  ChannelChart* MSChart1 = nullptr;      // graph of the selected channel
  QLabel* Image1 = nullptr;              // picture of the spacecraft
  QFrame* Line1 = nullptr;               // separator under the menu bar
  QProgressBar* LoadProgress = nullptr;  // bytes read of the log, shown while a load runs

  QMenu* MnuFile = nullptr;
  QAction* MenuFileOpen = nullptr;
  QAction* MenuFileExportCsv = nullptr;
  QAction* MenuFileExit = nullptr;
  QMenu* MnuSettings = nullptr;
  QAction* WriteTLMFile = nullptr;
  QAction* MnuInfo = nullptr;
};

}  // namespace ze4::ui
