#pragma once

#include <memory>

#include "serviceserver/serviceserver.h"

class QCoreApplication;
class ServiceStore;

// quorvane-service from its command line to its exit code: the command line read, the store opened
// (and the account command run on it), then a server on the store serving until SIGTERM or SIGINT.
class ServiceProgram {
public:
    // Reads the command line and opens the store, or runs the account command; argc and argv as
    // main() has them.
    ServiceProgram(int& argc, char* argv[]);
    ~ServiceProgram();
    ServiceProgram(const ServiceProgram&) = delete;
    ServiceProgram& operator=(const ServiceProgram&) = delete;

    // Whether a server is to serve the store; when not (a command line it cannot take, a store it
    // cannot open, the account command run), the process ends with exitCode().
    bool serves() const { return openedStore != nullptr && code < 0; }
    int exitCode() const { return code; }
    ServiceStore& store() const { return *openedStore; }
    // The server's options as the command line gives them, the connections fitted to the open files
    // the system allows.
    const ServiceServer::Options& options() const { return serverOptions; }

    // Starts server, made on store(), with options(), and serves until SIGTERM or SIGINT has
    // stopped it; the process's exit code.
    int serve(ServiceServer& server);

private:
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<ServiceStore> openedStore;
    ServiceServer::Options serverOptions;
    int code = -1;
};
