#ifndef BRELLOW_APP_UI_STRETCHABLEBANNER_H
#define BRELLOW_APP_UI_STRETCHABLEBANNER_H

#include <QWidget>

#include <memory>

namespace Ui {
class StretchableBanner;
}

// The band across the top of the sign-in pages and of the setup wizard's
// pages: 72 pixels high, as wide as its page, with the product's logo
// centred on it.
class StretchableBanner : public QWidget {
  Q_OBJECT

 public:
  explicit StretchableBanner(QWidget* parent);
  ~StretchableBanner() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::unique_ptr<Ui::StretchableBanner> _form;
};

#endif
