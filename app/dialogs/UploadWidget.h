#ifndef BRELLOW_APP_DIALOGS_UPLOADWIDGET_H
#define BRELLOW_APP_DIALOGS_UPLOADWIDGET_H

#include <QWidget>

#include <functional>
#include <memory>
#include <set>
#include <string>

class OptionsAddMoreWidget;
class Status;
namespace Ui {
class UploadWidget;
}

// The options dialog's upload tab for a user who uploads from chosen
// folders or a player's library: the page that edits the selection, an
// Upload button that applies it at once, the room left in the locker and
// the "ManualSync" check box, which changes only when the dialog applies.
class UploadWidget : public QWidget {
  Q_OBJECT

 public:
  // The page a music source gets.
  enum class PageKind { Folders, Player };
  // Makes the page of a kind, a child of `parent`.
  using PageMaker = std::function<OptionsAddMoreWidget*(PageKind kind, QWidget* parent)>;

  UploadWidget(QWidget* parent, const PageMaker& makePage);
  ~UploadWidget() override;

  // Offers to upload what the page has not applied; the dialog closes
  // whatever the answer, so this is always true.
  bool confirmClose();
  // Stores "ManualSync" from the check box.
  bool applySettings();
  // Adds "ManualSync" to `changed` while the box differs from the stored
  // value; always true.
  bool collectChangedSettings(std::set<std::string>& changed);

 public slots:
  // The songs the page would add; the locker's room is shown after them.
  void updateRemainingCount(int count);
  void uploadButtonClicked();
  // Takes the options dialog's upload status at every poll.
  void uploadStatusUpdated(const Status& status);

 private:
  std::unique_ptr<Ui::UploadWidget> _ui;
  // Owned through the Qt parent relation; null without a page.
  OptionsAddMoreWidget* _page = nullptr;
  int _count = 0;
};

#endif
