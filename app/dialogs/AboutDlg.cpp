/*
 * Builds the About page: it greys the version and legal text, turns the notice's anchors into
 * actions, and binds Ctrl+Alt+C to a crash-report callback. The callback lives in a function-local
 * static that setCrashReportRequest fills and dumpTheAppCore reads, so one request serves every
 * page; until it is set, the shortcut logs an error and reports failure.
 */
#include "app/dialogs/AboutDlg.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"
#include "app/ui/AppUtils.h"
#include "ui_AboutDlg.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPalette>
#include <QShortcut>
#include <QUrl>

namespace {

const int kPrivacyHelpTopic = 9;
const int kTermsHelpTopic = 10;

// Built on first use, so setting it at start-up does not depend on the order in which static
// objects are initialised.
AboutDlg::CrashReportRequest& TheCrashReportRequest() {
  static AboutDlg::CrashReportRequest request;
  return request;
}

}  // namespace

void AboutDlg::setCrashReportRequest(const CrashReportRequest& request) { TheCrashReportRequest() = request; }

AboutDlg::AboutDlg(QWidget* parent) : QWidget(parent), _ui(new Ui::AboutDlg) {
  _ui->setupUi(this);

  // Copies the label's own palette so only the text colour changes; the disabled state is a shade
  // darker.
  QPalette grey = _ui->ui_longText->palette();
  grey.setColor(QPalette::Active, QPalette::WindowText, QColor(128, 128, 128));
  grey.setColor(QPalette::Inactive, QPalette::WindowText, QColor(128, 128, 128));
  grey.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
  _ui->ui_appVersionText->setPalette(grey);
  _ui->ui_longText->setPalette(grey);

  _ui->ui_appVersionText->setText(tr("Version %1").arg(QString::fromLatin1(ConfigManager::kAppVersion)));
  // handleLinkActivation compares these hrefs exactly; renaming one here without changing it there
  // leaves that link doing nothing.
  _ui->ui_longText->setText(
      tr("MPEG Layer-3 audio coding is used under licence from its patent holders, and AAC audio coding under the "
         "AAC patent licence. This product contains software from other parties; their notices and additional terms "
         "are on the <a href=\"%1\">third-party software page</a>.",
         "legal notice")
          .arg("#thirdparty") +
      "<br/><br/><a href=\"#terms\">" + tr("Terms") + "</a> - <a href=\"#privacy\">" + tr("Privacy") + "</a>");
  connect(_ui->ui_longText, &QLabel::linkActivated, this, &AboutDlg::handleLinkActivation);

  auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL + Qt::ALT + Qt::Key_C), this);
  shortcut->setContext(Qt::WindowShortcut);
  connect(shortcut, &QShortcut::activated, this, &AboutDlg::dumpTheAppCore);

  // The height is the layout's size hint plus 25 pixels, held fixed.
  setFixedHeight(sizeHint().height() + 25);
}

AboutDlg::~AboutDlg() = default;

void AboutDlg::handleLinkActivation(const QString& link) {
  if (link == QLatin1String("#thirdparty")) {
    // The third-party page is opened as a local file from the configuration folder.
    QelFilePath page(TheConfig->_configFolder);
    page.Append(QelUtf8String("thirdparty.html"));
    AppUtils::OpenUrl(QUrl::fromLocalFile(QString::fromUtf8(page.GetBytes())));
  } else if (link == QLatin1String("#terms")) {
    AppUtils::OpenHelpTopic(kTermsHelpTopic);
  } else if (link == QLatin1String("#privacy")) {
    AppUtils::OpenHelpTopic(kPrivacyHelpTopic);
  }
}

void AboutDlg::dumpTheAppCore() {
  const CrashReportRequest& request = TheCrashReportRequest();
  bool sent = false;
  // An empty std::function tests false; calling one would throw std::bad_function_call.
  if (request) {
    sent = request();
  } else {
    QEL_TRACE(QEL_TRACE_ERROR, "No crash report can be made: the program did not provide the dump");
  }
  QMessageBox::information(this, QGuiApplication::applicationDisplayName(),
                           QString("Report sent %1!").arg(sent ? "successfully" : "unsuccessfully"));
}
