#ifndef BRELLOW_TESTS_DIALOGS_DIALOGTESTSUPPORT_H
#define BRELLOW_TESTS_DIALOGS_DIALOGTESTSUPPORT_H

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <string>

// Answers the next modal message box: records "title|text|button..." into
// `seen` and presses its first button.
inline void AnswerNextMessageBox(std::shared_ptr<std::string> seen) {
  QTimer::singleShot(0, [seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      *seen = "no message box";
      return;
    }
    *seen = (box->windowTitle() + "|" + box->text()).toStdString();
    for (QAbstractButton* button : box->buttons()) *seen += "|" + button->text().toStdString();
    box->buttons().first()->click();
  });
}

// Answers the next folder dialog with `folder`, or cancels it when empty.
inline void AnswerNextFolderDialog(const QString& folder, std::shared_ptr<bool> shown) {
  QTimer::singleShot(0, [folder, shown] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    *shown = true;
    if (folder.isEmpty()) {
      dialog->reject();
    } else {
      dialog->setDirectory(folder);
      dialog->selectFile(folder);
      QMetaObject::invokeMethod(dialog, "accept");
    }
  });
}

#endif
