#include "app.h"

#include <QAction>
#include <QApplication>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>
#include <system_error>
#include <thread>

#include "endpoint.h"
#include "file_names.h"
#include "guarded_application.h"
#include "main_window.h"
#include "picture.h"
#include "stop_on_signals.h"
#include "stop_request.h"
#include "version.h"

namespace ze4::ui {

namespace {

void PrintTo(std::FILE* stream, const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stream);
}

bool CanStartThreads() {
  try {
    std::thread([] {}).join();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

QString UsageText() {
  return QStringLiteral(
             "Usage: %1 [OPTIONS] [LOG]\n"
             "Shows the telemetry beacons of the ZE-4 spacecraft (Q7KZ) recorded in a KISS log "
             "(.kss).\n"
             "\n"
             "  LOG                  open this log at start-up (as File > Open would), or\n"
             "                       this mission archive (.ze4db, as File > Open Archive...)\n"
             "  --kiss HOST:PORT     connect to a modem program's KISS TCP port at start-up\n"
             "                       (as File > Connect to Modem... would), recording to the\n"
             "                       current folder\n"
             "  --limits FILE        check the beacons against this limits file (as\n"
             "                       Settings > Limits... would)\n"
             "  --no-tlm             start with Settings > Write TLM File switched off\n"
             "  --screenshot FILE    write the window as a PNG image to FILE once the\n"
             "                       start-up load has ended, then exit\n"
             "  -h, --help           show this help and exit\n"
             "  -v, --version        show the version and exit\n")
      .arg(kProgramName);
}

StartOptions ParseStartOptions(const QStringList& args) {
  StartOptions o;
  bool positionalOnly = false;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (!positionalOnly && a.startsWith('-') && a != "-") {
      if (a == "--") {
        positionalOnly = true;
      } else if (a == "-h" || a == "--help") {
        o.help = true;
      } else if (a == "-v" || a == "--version") {
        o.version = true;
      } else if (a == "--kiss") {
        std::string why = "needs HOST:PORT";
        const auto endpoint =
            i + 1 < args.size() ? ParseKissEndpoint(args[++i].toStdString(), &why) : std::nullopt;
        bool numeric = false;
        const uint port = endpoint ? QString::fromStdString(endpoint->port).toUInt(&numeric) : 0;
        if (!endpoint || !numeric) {
          o.error = QStringLiteral("--kiss: %1")
                        .arg(endpoint ? QStringLiteral("the port must be a number")
                                      : QString::fromStdString(why));
        } else {
          o.kissHost = QString::fromStdString(endpoint->host);
          o.kissPort = static_cast<quint16>(port);
        }
      } else if (a == "--limits") {
        if (i + 1 < args.size()) o.limits = args[++i];
        if (o.limits.isEmpty()) o.error = QStringLiteral("--limits needs a file name");
      } else if (a == "--no-tlm") {
        o.writeTlm = false;
      } else if (a == "--screenshot" || a.startsWith("--screenshot=")) {
        if (a.startsWith("--screenshot=")) {
          o.screenshot = a.mid(13);
        } else if (i + 1 < args.size()) {
          o.screenshot = args[++i];
        }
        if (o.screenshot.isEmpty()) o.error = QStringLiteral("--screenshot needs a file name");
      } else {
        o.error = QStringLiteral("unknown option %1").arg(a);
      }
    } else if (o.log.isEmpty()) {
      o.log = a;
    } else {
      o.error = QStringLiteral("only one log can be opened (got %1 and %2)").arg(o.log, a);
    }
  }
  if (!o.kissHost.isEmpty() && !o.log.isEmpty() && o.error.isEmpty())
    o.error = QStringLiteral("a log and --kiss exclude each other");
  return o;
}

int RunDecoderApp(int argc, char** argv) {
  // --help and --version are answered before Qt starts, so they work without a display.
  const StartOptions early = ParseStartOptions(ArgumentsOf(argc, argv));
  if (early.help) {
    PrintTo(stdout, UsageText());
    return 0;
  }
  if (early.version) {
    PrintTo(stdout, QStringLiteral("%1 %2\n%3").arg(kProgramName, kVersion, kLicenseNotice));
    return 0;
  }

  // The window's toolkit hands work to threads of its own (drawing large
  // images among it) and waits for them without a way out: without threads
  // (ulimit -u) it would hang for good. Told now instead.
  if (!CanStartThreads()) {
    PrintTo(stderr, QStringLiteral("%1: cannot start threads (the user's process limit, ulimit "
                                   "-u, is reached): the window needs them\n")
                        .arg(kProgramName));
    return 1;
  }

  GuardedApplication app(argc, argv);
  QApplication::setApplicationName(kProgramName);
  QApplication::setApplicationVersion(kVersion);
  QGuiApplication::setDesktopFileName(
      "org.ze4.TelemetryDecoder");  // matches the desktop entry and icon
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QApplication::setWindowIcon(SpacecraftIcon());

  // Parsed again: QApplication has taken out its own options (-platform ...).
  // From argv's bytes, not QApplication::arguments(), which loses the bytes
  // of a log name that are not UTF-8.
  const StartOptions opt = ParseStartOptions(ArgumentsOf(argc, argv));
  if (!opt.error.isEmpty()) {
    PrintTo(stderr, QStringLiteral("%1: %2\n\n").arg(kProgramName, opt.error) + UsageText());
    return 2;
  }

  MainWindow window;
  app.SetOutOfMemoryHandler([&window] { window.OutOfMemory(); });
  window.Ui().WriteTLMFile->setChecked(opt.writeTlm);
  if (!opt.screenshot.isEmpty()) {
    // Nobody is there to close a message box: failures go to standard error.
    window.SetMessagePresenter([](QWidget*, const QString& text) {
      PrintTo(stderr, QStringLiteral("%1: %2\n").arg(kProgramName, text));
    });
    // Nor to answer a question: the report follows Write TLM File (--no-tlm), whatever its size.
    window.SetReportQuestion({});
    auto takeScreenshot = [&window, &opt] {
      QCoreApplication::processEvents();
      QCoreApplication::processEvents();
      int status = 0;
      if (!window.grab().save(opt.screenshot, "PNG")) {
        PrintTo(stderr, QStringLiteral("%1: cannot write %2\n").arg(kProgramName, opt.screenshot));
        status = 1;
      } else if (!opt.log.isEmpty() && !window.LastLoad().logOpened) {
        status = 1;
      }
      QCoreApplication::exit(status);
    };
    if (opt.log.isEmpty()) {
      QTimer::singleShot(0, &window, takeScreenshot);
    } else {
      QObject::connect(&window, &MainWindow::LoadFinished, &window, takeScreenshot);
    }
  }
  // HUP, INT and TERM close the window as its close button does (a load
  // stops and drops its report, an export leaves no file, a live session
  // closes its files); then the program ends by that signal.
  const StopOnSignals stops([&window] {
    window.close();
    QApplication::quit();
  });

  if (!opt.limits.isEmpty()) {
    QString error;
    if (!window.SetLimitsFile(opt.limits, &error)) {
      PrintTo(stderr, QStringLiteral("%1: %2\n").arg(kProgramName, error));
      return 2;
    }
  }
  window.show();
  if (!opt.log.isEmpty()) {
    QTimer::singleShot(0, &window, [&window, &opt] {
      if (opt.log.endsWith(QString::fromLatin1(kArchiveExtension), Qt::CaseInsensitive)) {
        window.OpenArchivePath(opt.log, false);
      } else {
        window.OpenPath(opt.log);
      }
    });
  }
  if (!opt.kissHost.isEmpty()) {
    QTimer::singleShot(0, &window, [&window, &opt] {
      ModemSettings settings;
      settings.host = opt.kissHost;
      settings.port = opt.kissPort;
      window.StartLiveSession(settings);
    });
  }
  const int status = QApplication::exec();
  if (StopSignal() != 0) StopSignals::EndBy(StopSignal());
  return status;
}

}  // namespace ze4::ui
