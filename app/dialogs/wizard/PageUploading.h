#ifndef BRELLOW_APP_DIALOGS_WIZARD_PAGEUPLOADING_H
#define BRELLOW_APP_DIALOGS_WIZARD_PAGEUPLOADING_H

#include "app/dialogs/wizard/FormWizardPage.h"

#include <ctime>

class QMovie;
namespace Ui {
class SetupWizardSpinner;
}

// The first upload: starts the engine and shows a percentage while it
// waits for the first track to reach the user's library. It moves on by
// itself once a track is in, or stops with an explanation when the service
// cannot be reached, the library is full or no track can be uploaded;
// Back, offered only then, stops the engine and deletes its databases.
class PageUploading : public FormWizardPage<Ui::SetupWizardSpinner> {
  Q_OBJECT

 public:
  // The delays of the progress, in milliseconds.
  struct Intervals {
    int first = 1000;    // from the page's arrival to the first step
    int waiting = 3000;  // between steps while no track is in
    int running = 10;    // between steps once a track is in or the page gave up
  };

  explicit PageUploading(SetupWizard* wizard);

  void initializePage(DirectionType direction) override;
  SetupWizard::PageId previousPage() override;
  SetupWizard::PageId nextPage() override;

  // Shorter delays, so that tests see the whole progress in a moment.
  void setIntervals(const Intervals& intervals) { _intervals = intervals; }
  int ticks() const { return _ticks; }

 signals:
  void startPeer();
  void stopPeer(bool resetDb);

 public slots:
  void incrementProgress();
  void backButtonClicked() override;

  // A page that is left, however, arms no further step.
  void done(int result) override;

 private:
  void scheduleProgress(int ms);
  void endProgress();

  QMovie* _spinner;
  Intervals _intervals;
  bool _started;
  time_t _startTime;
  int _ticks;
  // Each arrival begins a new chain of steps; a step of an earlier chain
  // that is still pending finds another number here and does nothing.
  unsigned _chain;
};

#endif
