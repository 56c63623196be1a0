// The main window's controls, under the names operators and the report know
// them by. Arrays are indexed by channel number (0..95); Frame and Text3 by
// their own numbers, which start at 1 (index 0 is unused and null).
#pragma once

#include <array>

#include "store.h"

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
class ClientArea;

inline constexpr int kFrameCount = 14;

// Numbers of the controls that the program's logic addresses one by one.
inline constexpr int kRtcTimeBox = 1;     // Text3: RtcTime of the shown snapshot
inline constexpr int kSeqNoBox = 2;       // Text3: SeqNo of the shown snapshot
inline constexpr int kSourceCallBox = 3;  // Text3: source of the last frame examined
inline constexpr int kGraphFrame = 11;    // Frame: holds the chart, captioned with its channel

struct Controls {
  std::array<QRadioButton*, kValueCount> Option2{};  // selection mark, channels 0..92
  std::array<QLabel*, kChannelCount> Label1{};       // channel name
  std::array<QLineEdit*, kChannelCount> Text1{};     // readout
  std::array<QLabel*, kValueCount> Label2{};         // unit
  QButtonGroup* Option2Group = nullptr;              // keeps exactly one mark across all frames

  std::array<QGroupBox*, kFrameCount + 1> Frame{};  // Frame[1..14]; Frame[kGraphFrame] the Graph
  std::array<QLabel*, 4> Subheading{};              // "Data", "Batt A", "Batt B", "Status"

  std::array<QLineEdit*, 4> Text3{};     // [kRtcTimeBox], [kSeqNoBox], [kSourceCallBox]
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
  ClientArea* Client = nullptr;          // the client area that scales all of the above

  QMenu* MnuFile = nullptr;
  QAction* MenuFileOpen = nullptr;
  QAction* MenuFileExportCsv = nullptr;
  QAction* MenuFileExit = nullptr;
  QMenu* MnuView = nullptr;            // how the channels charted are drawn
  QAction* MenuViewStacked = nullptr;  // one plot under another
  QAction* MenuViewXY = nullptr;       // the first channel against the second
  QMenu* MnuSettings = nullptr;
  QAction* WriteTLMFile = nullptr;
  QAction* MnuInfo = nullptr;
};

}  // namespace ze4::ui
