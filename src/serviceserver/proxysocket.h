#pragma once

#include <QString>
#include <sys/types.h>

// The Unix socket through which the reverse proxy in front of the service reaches it. Only a
// process the file's permissions admit can connect, so what arrives here comes from the proxy
// (its X-Forwarded-For names the client); any process of this computer can open a TCP connection
// from a loopback address and write whatever X-Forwarded-For it likes.
class ProxySocket {
public:
    ProxySocket() = default;
    // Removes the socket file, when it is still the one this made.
    ~ProxySocket();
    ProxySocket(const ProxySocket&) = delete;
    ProxySocket& operator=(const ProxySocket&) = delete;

    // Makes the socket at path and listens on it: mode 0660, in group when one is named (the service's
    // user must be a member), else the service's own group. A socket left there by a service that has
    // ended is replaced; one a running service listens on, or a file of another kind, is not. The
    // listening descriptor, or -1 with *error.
    int listen(const QString& path, const QString& group, QString* error);

private:
    QString path;
    dev_t device = 0;
    ino_t inode = 0;
};
