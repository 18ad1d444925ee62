#ifndef BRELLOW_APP_DIALOGS_WIZARD_SETUPWIZARD_H
#define BRELLOW_APP_DIALOGS_WIZARD_SETUPWIZARD_H

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <set>

class BasicWizardPage;
class QWidget;

// The first-run set-up: thirteen page dialogs run one after another, each
// in a modal loop of its own, from a start page until a page leads
// nowhere. The page just left decides which page follows, in the direction
// the user chose; skipped pages are passed over. The pages write the
// user's choices into the preferences; the wizard writes nothing.
class SetupWizard : public QObject {
  Q_OBJECT

 public:
  // Named after the page classes; -1 is no page.
  enum PageId {
    PageNone = -1,
    PageIntro = 0,
    PageLogin = 1,
    PageTask = 2,
    PageDownloadLocation = 3,
    PageDownloadContent = 4,
    PageMusicSharing = 5,
    PagePlaylists = 6,
    PageScanning = 7,
    PageScanResults = 8,
    PageEducation = 9,
    PageUploading = 10,
    PageSync = 11,
    PageFinal = 12,
  };
  static const int kPageCount = 13;

  // What the main window does after the wizard.
  enum FinishAction {
    FinishNone = 0,
    FinishUploads = 1,
    FinishDownloadPurchased = 2,
    FinishDownloadLibrary = 3,
  };

  // Makes the page of an id for the wizard; null leaves the id without a
  // page.
  using PageFactory = std::function<BasicWizardPage*(PageId id, SetupWizard* wizard)>;

  SetupWizard(QWidget* parent, PageId start);
  // With other pages than the thirteen of the set-up, for tests.
  SetupWizard(QWidget* parent, PageId start, const PageFactory& makePage);
  ~SetupWizard() override;

  // The pages from the start page on: 1 when the wizard was completed, 0
  // when a page was rejected or an error ended it.
  int exec();
  bool isRunning() const { return _currentPage != nullptr; }
  // Ends a running wizard at once with nothing to do, closing whatever the
  // current page has open over it. No question is asked: the program is
  // quitting, and a termination request must not wait for an answer.
  void cancel();

  void setFinishAction(int action) { _finishAction = action; }
  int getFinishAction() const { return _finishAction; }
  void skipPage(PageId id) { _skippedPages.insert(id); }

  // The page of an id, null when there is none.
  BasicWizardPage* page(PageId id) const;
  BasicWizardPage* currentPage() const { return _currentPage; }

  // The page of the set-up that stands for `id`.
  static BasicWizardPage* makeStandardPage(PageId id, SetupWizard* wizard);

 signals:
  void startPeer();
  void stopPeer(bool resetDb);

 private:
  // Ends a run that went wrong: no page, nothing to do afterwards.
  int fail();

  PageId _startPage;
  BasicWizardPage* _currentPage;
  std::map<PageId, std::unique_ptr<BasicWizardPage> > _pages;
  int _finishAction;
  std::set<PageId> _skippedPages;
};

#endif
