#ifndef BRELLOW_APP_UI_WEBENGINEENVIRONMENT_H
#define BRELLOW_APP_UI_WEBENGINEENVIRONMENT_H

// The switches Chromium (beneath Qt WebEngine) needs on this machine, set
// once before the first web view exists: its sandbox refuses to start as
// root, so a program running as root turns it off (and says so); under
// Xvfb there is no GPU to drive, and the GPU process only slows the view
// down or fails.
class WebEngineEnvironment {
 public:
  // Adds the switches to QTWEBENGINE_CHROMIUM_FLAGS; later calls do nothing.
  static void Prepare();

  // Whether the X display of DISPLAY is served by Xvfb.
  static bool UnderXvfb();
};

#endif
