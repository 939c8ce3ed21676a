// The tray program with a stand-in server (tests/app/TrayFakeServer.h), for the
// smoke test under a virtual display.
// MCR_TRAY_SPLASH_SHOT=<file.png> saves a picture of the screen during the splash.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdlib>
#include <string>

#include "app/FKorTerm.h"
#include "tests/app/TrayFakeServer.h"

int main(int argc, char** argv) {
  TTrayProgram program = FakeTrayProgram();
  if (const char* shot = std::getenv("MCR_TRAY_SPLASH_SHOT")) {
    std::string path = shot;
    program.Started = [path](TFormKorTerm& form) {
      QTimer::singleShot(400, &form, [path] {
        if (QScreen* screen = QGuiApplication::primaryScreen())
          screen->grabWindow(0).save(QString::fromStdString(path), "PNG");
      });
    };
  }
  return RunTrayProgram(argc, argv, program);
}
