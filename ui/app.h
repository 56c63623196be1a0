// Start-up of the ze4-decoder program: command line, application, window.
#pragma once

#include <QString>
#include <QStringList>

namespace ze4::ui {

struct StartOptions {
  QString log;       // log to open at start-up, empty for none
  QString kissHost;  // --kiss HOST:PORT: start a live session with the modem there
  quint16 kissPort = 0;
  QString screenshot;    // write the window as PNG here once the start-up load has ended, then exit
  bool writeTlm = true;  // initial check mark of Write TLM File
  QString limits;        // --limits FILE: the limits in force from the start
  bool help = false;
  bool version = false;
  QString error;  // not empty: the command line was wrong (the text says why)
};

// Reads the program's arguments (without the program name).
StartOptions ParseStartOptions(const QStringList& args);

QString UsageText();

// main(): returns the program's exit status.
int RunDecoderApp(int argc, char** argv);

}  // namespace ze4::ui
