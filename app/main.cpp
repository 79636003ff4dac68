// The desktop program: one copy per user, one main window. `vexor-extractor
// FILE` opens FILE; when a copy already runs for this user, FILE is handed
// to it and this start ends at once.

#include <QApplication>
#include <QMessageBox>

#include "app/instance_channel.hpp"
#include "app/main_form.hpp"
#include "app/private_folder.hpp"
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

// The file or folder named on the command line, if any.
QString chosenFile(const QStringList& arguments) { return arguments.size() > 1 ? arguments.at(1) : QString(); }

bool handedOver(const QString& file) {
  if (file.isEmpty()) return false;
  std::optional<std::filesystem::path> channel = vx::app::instanceChannelPath();
  return channel && vx::app::handOver(*channel, file) == vx::app::HandOver::Done;
}

}  // namespace

int main(int argc, char** argv) {
  vx::KeepFreedMemory();
  QApplication application(argc, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral("org.vexorextractor.VexorExtractor"));
  const QString file = chosenFile(QApplication::arguments());
  if (!vx::shell::privateFolder()) {
    plainMessage(vx::shell::noPrivateFolderMessage().c_str());
    return 1;
  }
  switch (vx::app::CreateInstanceMark()) {
    case vx::app::InstanceMark::Created: break;
    case vx::app::InstanceMark::AlreadyRunning:
      if (handedOver(file)) return 0;
      plainMessage(vx::app::kAlreadyRunningMessage);
      return 0;
    case vx::app::InstanceMark::Failed: plainMessage(vx::app::kMarkFailedMessage); return 1;
  }
  QApplication::setApplicationDisplayName(QStringLiteral("Vexor Extractor v1.9.2 beta"));
  vx::plugins::InstallPlugins();

  vx::app::TMainForm1 MainForm1;
  vx::app::InstanceChannel channel;
  if (std::optional<std::filesystem::path> socket = vx::app::instanceChannelPath()) channel.listen(*socket);
  QObject::connect(&channel, &vx::app::InstanceChannel::fileHandedOver, &MainForm1,
                   &vx::app::TMainForm1::openChosenFile);
  if (!file.isEmpty()) MainForm1.openChosenFile(file);
  MainForm1.show();
  return application.exec();
}
