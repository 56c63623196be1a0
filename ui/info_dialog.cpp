/*
 * Builds the fixed-size, modeless Info dialog from the kTexts table. Each entry becomes a QLabel
 * named LabelN, placed by twip geometry scaled to the primary screen; entries with null text get
 * theirs at construction (version, licence, documents folder). A sunken line and a boxed picture
 * follow, then the dialog centres itself on the primary screen. Label() and Image1() hand out the
 * created widgets.
 */
#include "info_dialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "layout.h"
#include "picture.h"
#include "version.h"

namespace ze4::ui {

namespace {

// One label of the dialog; number both names it and indexes labels_, and rect is in twips.
struct InfoText {
  int number;  // LabelN
  TwipRect rect;
  const char* text;  // null: made when the dialog opens
  bool title;        // 9.75-point bold
  bool centred;
  bool link;  // blue text
};

// The lines under the separator run across the whole width left of the
// picture, centred, so that the documentation's folder fits on one line.
// clang-format off
const InfoText kTexts[] = {
    {1, {360, 360, 3735, 255}, "TOLVANE ZE-4 Telemetry Decoder", true, false, false},
    {2, {840, 720, 2775, 255}, nullptr, false, true, false},
    {3, {120, 1320, 3960, 255}, nullptr, false, true, false},
    {4, {120, 1680, 3960, 255}, "Manuals: man ze4-decoder, man ze4-tlm", false, true, true},
    {5, {120, 1920, 3960, 255}, nullptr, false, true, true},
};
// clang-format on

const QColor kLinkBlue{0x00, 0x00, 0xFF};

}  // namespace

QString DocumentsFolder(const QString& programFolder) {
  const QString installed = QDir::cleanPath(QDir(programFolder).filePath(ZE4_DOC_DIR_FROM_BIN));
  // Falls back to the build-time path when the folder beside the program is absent, without
  // checking that the fallback exists.
  return QDir(installed).exists() ? installed : QStringLiteral(ZE4_DOC_DIR);
}

QString VersionLine() {
  return QStringLiteral("Version ") + kVersion + QStringLiteral("    (") + kReleaseDate +
         QStringLiteral(")");
}

InfoDialog::InfoDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("Form2");
  setWindowTitle(" Info");
  setModal(false);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  const TwipScale scale = TwipScale::OfPrimaryScreen();
  setFixedSize(scale.Px(6675), scale.Px(2535));
  setFont(WindowFont());
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kWindowGrey);
  setPalette(pal);
  setAutoFillBackground(true);

  for (const InfoText& t : kTexts) {
    QString text = QString::fromUtf8(t.text);
    // Entries 2, 3 and 5 have null text, which fromUtf8 turns into an empty string that is
    // replaced here.
    if (t.number == 2) text = VersionLine();
    if (t.number == 3)
      text = QStringLiteral("Free software, licence %1, no warranty").arg(kLicense);
    if (t.number == 5) text = DocumentsFolder(QCoreApplication::applicationDirPath());
    auto* label = new QLabel(text, this);
    label->setObjectName(QString("Label%1").arg(t.number));
    label->setGeometry(scale.Rect(t.rect));
    if (t.title) {
      label->setFont(WindowFont(true, 9.75));
    }
    if (t.centred) label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    if (t.link) {
      QPalette lp = label->palette();
      lp.setColor(QPalette::WindowText, kLinkBlue);
      label->setPalette(lp);
    }
    // labels_ has six slots so numbers 1 to 5 index it directly; slot 0 stays null.
    labels_[t.number] = label;
    if (t.number == 3) label->setToolTip(QString::fromUtf8(kLicenseNotice).trimmed());
    if (t.number == 5) label->setToolTip("The program's documents: change log and licence");
  }

  auto* line = new QFrame(this);
  line->setObjectName("Line1");
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setGeometry(0, scale.Px(1080), scale.Px(4080), 2);

  image_ = new QLabel(this);
  image_->setObjectName("Image1");
  image_->setGeometry(scale.Rect(4320, 120, 2310, 2385));
  image_->setFrameShape(QFrame::Box);
  // Rendered at the label's inside size and the dialog's pixel ratio; scaled contents stretches it
  // if sizes differ.
  image_->setPixmap(SpacecraftPicture(image_->contentsRect().size(), devicePixelRatioF()));
  image_->setScaledContents(true);

  // Without a primary screen the dialog keeps its default position.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

// Numbers outside 1 to 5, including 0, give null instead of reading past labels_.
QLabel* InfoDialog::Label(int n) const { return (n >= 1 && n <= 5) ? labels_[n] : nullptr; }

}  // namespace ze4::ui
