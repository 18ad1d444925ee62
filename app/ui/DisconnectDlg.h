#ifndef BRELLOW_APP_UI_DISCONNECTDLG_H
#define BRELLOW_APP_UI_DISCONNECTDLG_H

#include <QString>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QLabel;

namespace Ui {
class DisconnectDlg;
}

// The content of a sign-in failure page: a large title above the body
// paragraphs that each kind of failure adds. The page's buttons belong to
// the sign-in widget; the dialog labels the retry button "Retry" and wires
// it to retryClicked(), and a subclass with a second action labels, wires
// and shows the secondary button.
class DisconnectDlg : public QWidget {
  Q_OBJECT

 public:
  DisconnectDlg(QWidget* parent, const QString& title, QAbstractButton* retryButton,
                QAbstractButton* secondaryButton);
  ~DisconnectDlg() override;

 signals:
  void retryClicked();

 protected:
  // Adds a word-wrapped body paragraph below the previous ones.
  QLabel* addParagraph(const QString& text);

 private:
  std::unique_ptr<Ui::DisconnectDlg> _form;
};

#endif
