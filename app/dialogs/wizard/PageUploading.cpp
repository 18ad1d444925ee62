/*
 * Starts the engine and shows a percentage that climbs in timed steps until the first track is
 * uploaded. Each visit bumps _chain and arms a single-shot step; each step checks the give-up
 * conditions, picks its next delay and arms the following step. At 100, endProgress either
 * explains a problem, with Back and Next shown, or records the time to the first track and clicks
 * Next. done bumps _chain, so no step of a visit that has been left ever runs.
 */
#include "app/dialogs/wizard/PageUploading.h"

#include "Core/status/StatusData.h"
#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"
#include "ui_SetupWizardSpinner.h"

#include <QMovie>
#include <QPushButton>
#include <QTimer>

namespace {

// Communication problems make the page give up only after this many
// steps, about two minutes at the real pace.
const int kCommunicationPatienceTicks = 40;
// The percentage held while the page waits for the first track.
const int kWaitingCeiling = 95;

}  // namespace

PageUploading::PageUploading(SetupWizard* wizard)
    : FormWizardPage(wizard, tr("Preparing music", "Title of the setup wizard's first upload page"), HasBack | HasNext),
      _spinner(nullptr),
      _started(false),
      _startTime(0),
      _ticks(0),
      _chain(0) {
  _spinner = new QMovie(QStringLiteral(":/img/Spinner.gif"), QByteArray(), this);
  form()->ui_spinner->setMovie(_spinner);
  _spinner->start();
}

void PageUploading::initializePage(DirectionType) {
  nextButton()->hide();
  if (backButton() != nullptr) backButton()->hide();
  form()->ui_spinner->show();
  // These are reset on every visit, so a return starts at 0% and waits for a track again.
  _started = false;
  _ticks = 0;
  form()->ui_label->setText(tr("Preparing to add your music...", "First upload page of the setup wizard"));
  form()->ui_explanation->clear();
  form()->ui_topLabel->setText(
      tr("In order to quickly add your collection to Korvane Quilm, Brellow matches as many of your music files as "
         "possible with copies on our server. Any songs that can't be matched will be uploaded.",
         "First upload page of the setup wizard"));
  emit startPeer();
  _startTime = time(nullptr);
  // The new chain number makes any step still pending from an earlier visit drop out when it
  // fires.
  ++_chain;
  scheduleProgress(_intervals.first);
}

void PageUploading::scheduleProgress(int ms) {
  // The chain number is captured when the step is armed and compared when it fires.
  const unsigned chain = _chain;
  QTimer::singleShot(ms, this, [this, chain] {
    if (chain == _chain) incrementProgress();
  });
}

void PageUploading::incrementProgress() {
  ++_ticks;
  bool giveUp = false;
  // Communication problems alone give up only after step 40. With delays of 1000 ms and then 3000
  // ms, step 41 comes about 1000 + 40 × 3000 = 121000 ms after arrival.
  if (TheConfig->GetCommunicationProblems() && _ticks > kCommunicationPatienceTicks) {
    QEL_TRACE(QEL_TRACE_INFO, "Failing out early -- communication problems");
    giveUp = true;
  }
  if (TheConfig->GetTrackLimitExceeded()) {
    QEL_TRACE(QEL_TRACE_INFO, "Failing out early -- limit exceeded");
    giveUp = true;
  }
  if (StatusData::GetTotalTrackCount() == 0) {
    QEL_TRACE(QEL_TRACE_INFO, "Failing out early -- no tracks");
    giveUp = true;
  }

  int delay;
  // Once _started is set it stays set, so the steps run 10 ms apart until 100. For example, a
  // track arriving at step 30 leaves 70 steps, about 0.7 s.
  if (_started || StatusData::GetUploadedTrackCount() > 0 || giveUp) {
    _started = true;
    // Returning without arming another step ends the chain.
    if (_ticks >= 100) {
      endProgress();
      return;
    }
    delay = _intervals.running;
  } else {
    delay = _intervals.waiting;
    // While waiting, the display holds at 95%. A step that reaches 96 is put back to 95, and the
    // count climbs past it only once a track arrives or the page gives up.
    if (_ticks > kWaitingCeiling) _ticks = kWaitingCeiling;
  }
  form()->ui_explanation->setText(QStringLiteral("%1%").arg(_ticks));
  scheduleProgress(delay);
}

void PageUploading::endProgress() {
  nextButton()->show();
  if (backButton() != nullptr) backButton()->show();
  form()->ui_spinner->hide();
  // The conditions are read again here, and in this order: communication problems, then the
  // library limit, then no tracks. Only when none of them holds is the run treated as a success.
  if (TheConfig->GetCommunicationProblems()) {
    form()->ui_label->setText(
        tr("<b>There was a problem connecting to the server.</b>", "First upload page of the setup wizard"));
    form()->ui_explanation->setText(
        tr("Brellow will continue trying to connect. Once there is a connection your music "
           "will automatically be added.",
           "First upload page of the setup wizard"));
  } else if (TheConfig->GetTrackLimitExceeded()) {
    form()->ui_label->setText(tr("<b>Unable to add more music.</b>", "First upload page of the setup wizard"));
    form()->ui_explanation->setText(tr("You've reached the %L1 song maximum in your Korvane Quilm library.",
                                       "First upload page of the setup wizard")
                                        .arg(TheConfig->GetLockerTrackLimit()));
  } else if (StatusData::GetTotalTrackCount() == 0) {
    form()->ui_label->setText(tr("<b>All songs failed to upload.</b>", "First upload page of the setup wizard"));
    form()->ui_explanation->setText(
        tr("Brellow will continue trying to upload your music.", "First upload page of the setup wizard"));
  } else {
    // Whole seconds from this visit's arrival to now.
    TheConfig->SetTimeToFirstTrack(static_cast<int>(time(nullptr) - _startTime));
    nextButton()->click();
  }
}

void PageUploading::backButtonClicked() {
  // The true argument asks for the databases to be reset as the engine stops.
  emit stopPeer(true);
  BasicWizardPage::backButtonClicked();
}

void PageUploading::done(int result) {
  // Bumping the chain makes any step still pending find a different number and do nothing.
  ++_chain;
  WizardPage::done(result);
}

SetupWizard::PageId PageUploading::previousPage() { return SetupWizard::PageMusicSharing; }

SetupWizard::PageId PageUploading::nextPage() { return SetupWizard::PageFinal; }
