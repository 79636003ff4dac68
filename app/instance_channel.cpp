#include "app/instance_channel.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <cstring>

#include "app/private_folder.hpp"

namespace vx::app {
namespace {

// A message: the greeting, the path's length as 4 bytes little-endian, the
// path's bytes as the file system spells them. The answer is the greeting.
constexpr char kGreeting[] = "VXOPEN1\n";
constexpr qsizetype kGreetingSize = sizeof(kGreeting) - 1;
constexpr quint32 kLongestPath = 64 * 1024;
constexpr int kPeerMilliseconds = 5000;
constexpr const char* kSocketName = "handoff.socket";

bool peerIsThisUser(qintptr descriptor) {
  ucred credentials {};
  socklen_t size = sizeof credentials;
  return ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         size == sizeof credentials && credentials.uid == ::getuid();
}

QByteArray encodeMessage(const QByteArray& path) {
  QByteArray message(kGreeting, kGreetingSize);
  quint32 length = static_cast<quint32>(path.size());
  for (int shift = 0; shift < 32; shift += 8) message.append(static_cast<char>((length >> shift) & 0xFF));
  return message + path;
}

// The path of a complete message; nothing while more bytes are due. Sets
// `bad` for a message that can never become valid.
std::optional<QByteArray> decodeMessage(const QByteArray& data, bool& bad) {
  if (data.size() < kGreetingSize + 4) {
    bad = !QByteArray(kGreeting, kGreetingSize).startsWith(data.left(kGreetingSize));
    return std::nullopt;
  }
  if (!data.startsWith(QByteArray(kGreeting, kGreetingSize))) {
    bad = true;
    return std::nullopt;
  }
  quint32 length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<quint32>(static_cast<quint8>(data[kGreetingSize + i])) << (8 * i);
  if (length == 0 || length > kLongestPath) {
    bad = true;
    return std::nullopt;
  }
  if (data.size() < kGreetingSize + 4 + length) return std::nullopt;
  return data.mid(kGreetingSize + 4, length);
}

// A listening socket at `path`, 0600 from its first moment.
int listeningSocket(const std::filesystem::path& path) {
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The socket's own mode becomes the mode of its file at bind.
  if (::fchmod(fd, 0600) != 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::optional<std::filesystem::path> instanceChannelPath() {
  std::optional<std::filesystem::path> folder = shell::privateFolder();
  if (!folder) return std::nullopt;
  return *folder / kSocketName;
}

InstanceChannel::InstanceChannel(QObject* parent) : QObject(parent) {
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server_.nextPendingConnection()) receive(peer);
  });
}

InstanceChannel::~InstanceChannel() {
  server_.close();
  // Only the socket this copy made; the next first start would replace it anyway.
  struct stat st {};
  if (!socketPath_.empty() && ::lstat(socketPath_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(socketPath_.c_str());
}

bool InstanceChannel::listen(const std::filesystem::path& socket) {
  // Only the copy that holds the single-instance lock listens, so a socket
  // already there is a leftover of a copy that ended without removing it.
  struct stat st {};
  if (::lstat(socket.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::getuid() || ::unlink(socket.c_str()) != 0) return false;
  }
  int fd = listeningSocket(socket);
  if (fd < 0) return false;
  if (!server_.listen(fd)) {
    ::close(fd);
    ::unlink(socket.c_str());
    return false;
  }
  socketPath_ = socket;
  return true;
}

void InstanceChannel::receive(QLocalSocket* peer) {
  if (!peerIsThisUser(peer->socketDescriptor())) {
    peer->abort();
    peer->deleteLater();
    return;
  }
  // A peer that never finishes its message is dropped.
  QTimer::singleShot(kPeerMilliseconds, peer, [peer] { peer->abort(); });
  connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
  auto buffer = std::make_shared<QByteArray>();
  connect(peer, &QLocalSocket::readyRead, this, [this, peer, buffer] {
    *buffer += peer->readAll();
    bool bad = false;
    std::optional<QByteArray> path = decodeMessage(*buffer, bad);
    if (bad || buffer->size() > kGreetingSize + 4 + static_cast<qsizetype>(kLongestPath)) {
      peer->abort();
      return;
    }
    if (!path) return;
    peer->write(kGreeting, kGreetingSize);
    peer->flush();
    peer->disconnectFromServer();
    emit fileHandedOver(QFile::decodeName(*path));
  });
}

HandOver handOver(const std::filesystem::path& socket, const QString& file, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  QLocalSocket peer;
  // The running copy may still be starting: it takes the lock before it listens.
  for (;;) {
    peer.connectToServer(QString::fromStdString(socket.string()));
    if (peer.waitForConnected(static_cast<int>(std::max<qint64>(0, deadline.remainingTime())))) break;
    if (deadline.hasExpired()) return HandOver::NoReceiver;
    QThread::msleep(100);
  }
  if (!peerIsThisUser(peer.socketDescriptor())) return HandOver::Refused;
  QString absolute = QFileInfo(QDir::current(), file).absoluteFilePath();
  peer.write(encodeMessage(QFile::encodeName(absolute)));
  if (!peer.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return HandOver::NoReceiver;
  QByteArray answer;
  while (answer.size() < kGreetingSize) {
    if (!peer.bytesAvailable() && !peer.waitForReadyRead(static_cast<int>(std::max<qint64>(0, deadline.remainingTime()))))
      return HandOver::NoReceiver;
    answer += peer.readAll();
  }
  return answer.startsWith(QByteArray(kGreeting, kGreetingSize)) ? HandOver::Done : HandOver::Refused;
}

}  // namespace vx::app
