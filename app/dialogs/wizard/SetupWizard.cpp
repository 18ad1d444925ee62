/*
 * Builds every page from a factory in a fixed order, forwards the engine signals of two pages, and
 * runs the pages in exec. When a page's modal loop ends, its back or next flag picks the following
 * id, skipped ids are passed over in the same direction, and the next page is initialized and
 * shown. _currentPage is set while a run is live and cleared on every return from exec, which is
 * what isRunning and cancel read. The wizard's map owns the pages.
 */
#include "app/dialogs/wizard/SetupWizard.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/dialogs/wizard/BasicWizardPage.h"
#include "app/dialogs/wizard/PageDownloadContent.h"
#include "app/dialogs/wizard/PageDownloadLocation.h"
#include "app/dialogs/wizard/PageEducation.h"
#include "app/dialogs/wizard/PageFinal.h"
#include "app/dialogs/wizard/PageIntro.h"
#include "app/dialogs/wizard/PageLogin.h"
#include "app/dialogs/wizard/PageMusicSharing.h"
#include "app/dialogs/wizard/PagePlaylists.h"
#include "app/dialogs/wizard/PageScanResults.h"
#include "app/dialogs/wizard/PageScanning.h"
#include "app/dialogs/wizard/PageSync.h"
#include "app/dialogs/wizard/PageTask.h"
#include "app/dialogs/wizard/PageUploading.h"

#include <QWidget>

namespace {

// The order in which the pages are made.
const SetupWizard::PageId kCreationOrder[] = {
    SetupWizard::PageIntro,        SetupWizard::PageLogin,      SetupWizard::PageTask,
    SetupWizard::PageDownloadLocation, SetupWizard::PageDownloadContent, SetupWizard::PageMusicSharing,
    SetupWizard::PageScanning,     SetupWizard::PageScanResults, SetupWizard::PagePlaylists,
    SetupWizard::PageEducation,    SetupWizard::PageUploading,  SetupWizard::PageSync,
    SetupWizard::PageFinal,
};

}  // namespace

SetupWizard::SetupWizard(QWidget* parent, PageId start) : SetupWizard(parent, start, &SetupWizard::makeStandardPage) {}

SetupWizard::SetupWizard(QWidget* parent, PageId start, const PageFactory& makePage)
    : QObject(parent), _startPage(start), _currentPage(nullptr), _finishAction(FinishNone) {
  // An out-of-range start id asserts and falls back to the intro page; both 13 and PageNone (-1)
  // become PageIntro.
  if (start < 0 || start >= kPageCount) {
    QEL_ASSERT(false);
    _startPage = PageIntro;
  }
  for (PageId id : kCreationOrder) {
    BasicWizardPage* page = makePage(id, this);
    // A null result leaves the id without a page; exec fails if a run ever reaches it.
    if (page != nullptr) _pages[id].reset(page);
  }
  // Only these two pages ask for the engine; the main window listens to
  // the wizard alone.
  if (auto* uploading = qobject_cast<::PageUploading*>(page(PageUploading))) {
    connect(uploading, &::PageUploading::startPeer, this, &SetupWizard::startPeer);
    connect(uploading, &::PageUploading::stopPeer, this, &SetupWizard::stopPeer);
  }
  if (auto* content = qobject_cast<::PageDownloadContent*>(page(PageDownloadContent)))
    connect(content, &::PageDownloadContent::startPeer, this, &SetupWizard::startPeer);
  for (auto& entry : _pages) {
    // Each page gets a minimum of 500 by 475, and lockSize then makes that its maximum too, fixing
    // its size.
    entry.second->setMinimumSize(500, 475);
    entry.second->lockSize();
  }
}

SetupWizard::~SetupWizard() = default;

BasicWizardPage* SetupWizard::makeStandardPage(PageId id, SetupWizard* wizard) {
  switch (id) {
    case PageIntro:
      return new ::PageIntro(wizard);
    case PageLogin:
      return new ::PageLogin(wizard);
    case PageTask:
      return new ::PageTask(wizard);
    case PageDownloadLocation:
      return new ::PageDownloadLocation(wizard);
    case PageDownloadContent:
      return new ::PageDownloadContent(wizard);
    case PageMusicSharing:
      return new ::PageMusicSharing(wizard);
    case PagePlaylists:
      return new ::PagePlaylists(wizard);
    case PageScanning:
      return new ::PageScanning(wizard);
    case PageScanResults:
      return new ::PageScanResults(wizard);
    case PageEducation:
      return new ::PageEducation(wizard);
    case PageUploading:
      return new ::PageUploading(wizard);
    case PageSync:
      return new ::PageSync(wizard);
    case PageFinal:
      return new ::PageFinal(wizard);
    case PageNone:
      break;
  }
  // PageNone and any value outside the enum give null.
  return nullptr;
}

BasicWizardPage* SetupWizard::page(PageId id) const {
  auto found = _pages.find(id);
  return found == _pages.end() ? nullptr : found->second.get();
}

int SetupWizard::fail() {
  _currentPage = nullptr;
  _finishAction = FinishNone;
  return 0;
}

int SetupWizard::exec() {
  BasicWizardPage* current = page(_startPage);
  if (current == nullptr) {
    QEL_TRACE(QEL_TRACE_ERROR, "Start page %i doesn't exist", static_cast<int>(_startPage));
    return fail();
  }
  _currentPage = current;
  // Only the start page goes through prepareButtons, which hides Back, and it is always
  // initialized as Forward.
  current->initializePage(BasicWizardPage::Forward);
  current->prepareButtons();
  current->showPage();
  for (;;) {
    // Any result other than acceptance ends the run with 0; this includes the reject that cancel
    // sends.
    if (current->exec() != QDialog::Accepted) return fail();

    PageId id;
    BasicWizardPage::DirectionType direction;
    if (current->backFlag()) {
      id = current->previousPage();
      direction = BasicWizardPage::Back;
    } else if (current->nextFlag()) {
      id = current->nextPage();
      direction = BasicWizardPage::Forward;
    } else {
      QEL_ASSERT(false);
      return fail();
    }

    // Skips follow one another. For example, moving forward into a skipped PageScanning continues
    // to its nextPage, PageScanResults, and goes on past that page too if it is also skipped.
    while (!_skippedPages.empty() && _skippedPages.count(id) != 0) {
      BasicWizardPage* skipped = page(id);
      if (skipped == nullptr) {
        QEL_TRACE(QEL_TRACE_ERROR, "Next skipped page %i doesn't exist", static_cast<int>(id));
        return fail();
      }
      id = direction == BasicWizardPage::Back ? skipped->previousPage() : skipped->nextPage();
    }

    // Reaching PageNone, even after skips, completes the run.
    if (id == PageNone) {
      _currentPage = nullptr;
      return 1;
    }
    current = page(id);
    if (current == nullptr) {
      QEL_TRACE(QEL_TRACE_ERROR, "Next page %i doesn't exist", static_cast<int>(id));
      return fail();
    }
    _currentPage = current;
    // Pages after the start page are not passed through prepareButtons, so their Back stays as the
    // page left it.
    current->initializePage(direction);
    current->showPage();
  }
}

void SetupWizard::cancel() {
  if (_currentPage == nullptr) return;
  // The page's loop ends once a question or a folder dialog open over it
  // has ended its own.
  _currentPage->QDialog::reject();
  // findChildren searches recursively by default, so every dialog below the page is rejected.
  for (QDialog* over : _currentPage->findChildren<QDialog*>()) over->reject();
}
