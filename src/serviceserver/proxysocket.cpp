/*
 * Creates the listening Unix stream socket at a path with mode 0660, optionally in a named group.
 * It refuses a path that is too long, names an unknown group, holds a non-socket or has a live
 * listener on it. It removes a socket file whose connection is refused. The device and inode of
 * the bound file are kept so the destructor unlinks only that file. Once bind has succeeded, any
 * later failure removes the file and closes the descriptor.
 */
#include "serviceserver/proxysocket.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

// Whether a service listens on the socket at address (false, and errno, when the connection fails).
bool answers(const sockaddr_un& address)
{
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const bool connected = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // errno is saved before close(), which could change it; listen() reads it to tell ECONNREFUSED
    // from other failures.
    const int reason = errno;
    ::close(probe);
    errno = reason;
    return connected;
}

// The number of group name, or false with *error.
bool groupId(const QString& name, gid_t* id, QString* error)
{
    const QByteArray encoded = name.toLocal8Bit();
    // A group entry needing more than this buffer makes getgrnam_r report ERANGE, which is
    // returned as an error.
    std::vector<char> buffer(16384);
    group entry {};
    group* found = nullptr;
    const int failed = ::getgrnam_r(encoded.constData(), &entry, buffer.data(), buffer.size(), &found);
    // A return of 0 with a null result means no such group, which is reported without a system
    // reason.
    if (failed != 0 || !found) {
        *error = QStringLiteral("no group %1%2")
                     .arg(name, failed != 0 ? QStringLiteral(": ") + systemError(failed) : QString());
        return false;
    }
    *id = found->gr_gid;
    return true;
}

} // namespace

ProxySocket::~ProxySocket()
{
    // A default-built object, or one whose listen() failed, has an empty path and removes nothing.
    if (path.isEmpty())
        return;
    const QByteArray encoded = QFile::encodeName(path);
    struct stat status { };
    // A socket another service has since bound at this path has a different inode and is left
    // alone.
    if (::lstat(encoded.constData(), &status) == 0 && status.st_dev == device && status.st_ino == inode)
        ::unlink(encoded.constData());
}

int ProxySocket::listen(const QString& socketPath, const QString& group, QString* error)
{
    const QByteArray encoded = QFile::encodeName(socketPath);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The zeroed address keeps room for the terminating NUL, so a path may use at most one byte
    // fewer than sun_path holds.
    if (encoded.isEmpty() || size_t(encoded.size()) >= sizeof address.sun_path) {
        *error = QStringLiteral("%1: a socket's path is 1 to %2 bytes long")
                     .arg(socketPath)
                     .arg(sizeof address.sun_path - 1);
        return -1;
    }
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    gid_t groupNumber = 0;
    // The group is resolved before anything on disk is touched, so an unknown group leaves an
    // existing file in place.
    if (!group.isEmpty() && !groupId(group, &groupNumber, error))
        return -1;

    struct stat status { };
    // lstat does not follow links, so a symbolic link at the path counts as not being a socket.
    if (::lstat(encoded.constData(), &status) == 0) {
        if (!S_ISSOCK(status.st_mode)) {
            *error = socketPath + QStringLiteral(": exists and is not a socket");
            return -1;
        }
        if (answers(address)) {
            *error = socketPath + QStringLiteral(": a running service listens on it");
            return -1;
        }
        // Left by a service that ended without removing it (killed, say).
        if (errno == ECONNREFUSED && ::unlink(encoded.constData()) != 0) {
            *error = socketPath + QStringLiteral(": ") + systemError(errno);
            return -1;
        }
    }

    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        *error = systemError(errno);
        return -1;
    }
    // Made for the owner alone, and opened to the group once it is the right one: at no moment may
    // another user connect.
    const mode_t mask = ::umask(0177);
    const bool bound = ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // errno is read straight after bind, before the umask call that restores the process-wide
    // mask.
    const int bindError = errno;
    ::umask(mask);
    if (!bound) {
        *error = socketPath + QStringLiteral(": ") + systemError(bindError);
        ::close(descriptor);
        return -1;
    }
    // The lambda reads errno when called, so each call must come right after the call that failed.
    const auto fail = [&](const QString& what) {
        *error = socketPath + QStringLiteral(": ") + what + QStringLiteral(": ") + systemError(errno);
        ::unlink(encoded.constData());
        ::close(descriptor);
        return -1;
    };
    // uid_t(-1) leaves the owner unchanged and changes only the group.
    if (!group.isEmpty() && ::chown(encoded.constData(), uid_t(-1), groupNumber) != 0)
        return fail(QStringLiteral("cannot give it to the group %1 (the service's user must be a member)").arg(group));
    if (::chmod(encoded.constData(), 0660) != 0)
        return fail(QStringLiteral("cannot open it to its group"));
    if (::listen(descriptor, SOMAXCONN) != 0)
        return fail(QStringLiteral("cannot listen"));
    // The identity is read from the file actually bound, for the destructor's check.
    if (::lstat(encoded.constData(), &status) != 0)
        return fail(QStringLiteral("gone"));
    path = socketPath;
    device = status.st_dev;
    inode = status.st_ino;
    return descriptor;
}
