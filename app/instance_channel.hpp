#pragma once
// The hand-off between two starts of the program: the running copy listens
// on a local socket in the user's private folder; a second start with a file
// sends that file's path through it and ends. Nobody but this user can reach
// the socket (the folder is 0700 and the socket 0600), and each side checks
// that the other end of a connection runs as this user (SO_PEERCRED).

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <filesystem>
#include <optional>

namespace vx::app {

// The socket's path in the private folder; nothing when there is none.
std::optional<std::filesystem::path> instanceChannelPath();

class InstanceChannel : public QObject {
  Q_OBJECT
 public:
  explicit InstanceChannel(QObject* parent = nullptr);
  ~InstanceChannel() override;
  // Listens at `socket` (a leftover socket of an earlier run is replaced;
  // anything else there is left alone and the channel stays closed).
  bool listen(const std::filesystem::path& socket);

 signals:
  // A second start of this user handed over `file` (an absolute path).
  void fileHandedOver(const QString& file);

 private:
  void receive(class QLocalSocket* peer);
  QLocalServer server_;
  std::filesystem::path socketPath_;
};

enum class HandOver {
  Done,        // the running copy took the file
  NoReceiver,  // nothing listens, or it did not answer in time
  Refused,     // the other end is not this user's program
};

// Sends `file` (made absolute against the current folder) to the copy that
// listens at `socket`, waiting up to `timeoutMs` for it to start listening
// and to answer.
HandOver handOver(const std::filesystem::path& socket, const QString& file, int timeoutMs = 5000);

}  // namespace vx::app
