#pragma once

#include <QString>
#include <QThread>
#include <memory>
#include <vector>

struct LoadShared;
class FloodWorker;

// What the flood of junk sign-ins met, apart from the devices' figures.
struct FloodFigures {
    // Source addresses the sign-ins came from (1 when no other loopback address could be bound).
    int addresses = 0;
    int sent = 0;
    // A whole HTTP answer came; of those, the ones refused as too many attempts (the service's error
    // code for it, or HTTP 429/503).
    int answered = 0;
    int tooMany = 0;
    // No whole answer: refused or broken connection, or none within the time allowed.
    int failed = 0;
    // Due while the most sign-ins allowed at once were still unanswered: not sent.
    int heldBack = 0;
    // Time from connecting to the whole answer, of each answered sign-in (ms).
    std::vector<double> answerMs;
};

// A flood of sign-ins of accounts that do not exist beside the devices: perMinute a minute to the
// service's sign-in, each with a new account name and a 5,000-byte password, from many loopback
// source addresses (127.0.1.1 and up, never the devices' 127.0.0.1), each on a connection of its
// own. It sends only to a loopback service, from start() until the load's stop and never more than
// the run's seconds ask for, and gives up on what is unanswered a few seconds after the stop.
class SignInFlood {
public:
    static constexpr int passwordBytes = 5000;
    static constexpr int addresses = 500;

    SignInFlood(const QString& baseUrl, int perMinute, int seconds, LoadShared* shared);
    ~SignInFlood();
    SignInFlood(const SignInFlood&) = delete;
    SignInFlood& operator=(const SignInFlood&) = delete;

    // False, with error, when the service is not on a loopback address.
    bool start(QString* error);
    // Waits until the flood has stopped after the load's stop; its figures.
    FloodFigures finish();

private:
    QString baseUrl;
    int perMinute = 0;
    int seconds = 0;
    LoadShared* shared = nullptr;
    QThread thread;
    FloodWorker* worker = nullptr;
    FloodFigures figures;
};
