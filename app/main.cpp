// The desktop program: one copy per user, one main window.

#include <QApplication>
#include <QMessageBox>

#include "app/main_form.hpp"
#include "app/single_instance.hpp"
#include "catalogue/large_table.hpp"
#include "plugins/plugins.hpp"

namespace {

// A plain message box: no owner, the default title, an OK button, no icon.
void plainMessage(const char* utf8) {
  QMessageBox box(QMessageBox::NoIcon, QString(), QString::fromUtf8(utf8), QMessageBox::Ok);
  box.raise();
  box.activateWindow();
  box.exec();
}

}  // namespace

int main(int argc, char** argv) {
  vx::KeepFreedMemory();
  QApplication application(argc, argv);
  switch (vx::app::CreateInstanceMark()) {
    case vx::app::InstanceMark::Created: break;
    case vx::app::InstanceMark::AlreadyRunning: plainMessage(vx::app::kAlreadyRunningMessage); return 0;
    case vx::app::InstanceMark::Failed: plainMessage(vx::app::kMarkFailedMessage); return 1;
  }
  QApplication::setApplicationDisplayName(QStringLiteral("Vexor Extractor v1.9.2 beta"));
  vx::plugins::InstallPlugins();

  vx::app::TMainForm1 MainForm1;
  MainForm1.show();
  return application.exec();
}
