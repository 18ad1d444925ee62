/*
 * Builds one troubleshooter result. It shows a white rich-text label whose links go to the
 * dialog's onLinkClicked, an optional widget inside a border frame, and the frame filled with the
 * colour the dialog gives for the kind. The kind's title and the report text are kept as window
 * title and status tip.
 */
#include "app/dialogs/TroubleshootingItemWidget.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/dialogs/TroubleshootingToolDlg.h"
#include "ui_TroubleshootingItemWidget.h"

#include <QPalette>

TroubleshootingItemWidget::TroubleshootingItemWidget(TroubleshootingToolDlg* parent,
                                                     TroubleshootingTool::TroubleshootingType type,
                                                     const QString& userText, const QString& reportText,
                                                     QWidget* widget)
    : QWidget(parent), _ui(new Ui::TroubleshootingItemWidget) {
  QEL_ASSERT(parent);
  _ui->setupUi(this);

  QPalette white = _ui->ui_label->palette();
  // Base and Window are set in every colour group, so the label stays white when the window is
  // inactive or the label disabled.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    white.setBrush(group, QPalette::Base, Qt::white);
    white.setBrush(group, QPalette::Window, Qt::white);
  }
  _ui->ui_label->setPalette(white);

  if (userText.isEmpty()) {
    // Empty user text leaves only the frame; HIDDEN events from the tool carry none.
    _ui->ui_label->hide();
  } else {
    _ui->ui_label->setTextFormat(Qt::RichText);
    _ui->ui_label->setText(userText);
    if (parent != nullptr)
      connect(_ui->ui_label, &QLabel::linkActivated, parent, &TroubleshootingToolDlg::onLinkClicked);
  }
  // The extra widget is placed in the frame's layout below the label.
  if (widget != nullptr) _ui->ui_border->layout()->addWidget(widget);

  setWindowTitle(TitleOf(type));
  const QColor* colour = TroubleshootingToolDlg::ColourOf(type);
  // A kind without a colour keeps the frame's default palette, but the frame is still filled.
  if (colour != nullptr) {
    QPalette palette = _ui->ui_border->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
      palette.setBrush(group, QPalette::Window, *colour);
    _ui->ui_border->setPalette(palette);
  }
  _ui->ui_border->setAutoFillBackground(true);
  // HIDDEN items are built and hidden, so their report text is still held.
  if (type == TroubleshootingTool::HIDDEN) hide();
  setStatusTip(reportText);
}

TroubleshootingItemWidget::~TroubleshootingItemWidget() = default;

QString TroubleshootingItemWidget::TitleOf(int type) {
  // Titles are not translated; any value outside the five kinds gives "Unknown".
  switch (type) {
    case TroubleshootingTool::SUCCESS: return "Success";
    case TroubleshootingTool::WARNING: return "Warning";
    case TroubleshootingTool::FAILURE: return "Failure";
    case TroubleshootingTool::INFO: return "Info";
    case TroubleshootingTool::HIDDEN: return "Hidden";
    default: return "Unknown";
  }
}
