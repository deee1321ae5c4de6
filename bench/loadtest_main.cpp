// quorvane-loadtest: many households on one quorvane-service. Devices, each on an account of its own
// with a generated book, make a few changes and synchronise in a loop while one more account uploads a
// large book through quorvane-sync; midway the service is killed with SIGKILL and started again on the
// same store. Prints the requests served, the answer times of the small synchronisations, the errors,
// the service's peak memory, and whether the service still holds every row it acknowledged. A flood of
// junk sign-ins can run beside the devices, its figures told apart from theirs.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

#include "benchsupport.h"
#include "serviceprocess.h"
#include "bookgenerator.h"
#include "loaddevice.h"
#include "pgserver.h"
#include "protocol/syncprotocol.h"
#include "signinflood.h"

namespace {

// What one run is asked for. main fills every field from the command line with lower bounds
// (seconds at least 4; devices and threads at least 1; bills and large bills at least 10) and
// clamps the flood to 0..600000, so the defaults here only mirror the options' own defaults.
struct Settings {
    int devices = 50;
    int bills = 2000;
    int largeBills = 100000;
    int seconds = 60;
    int threads = 4;
    bool kill = true;
    // Junk sign-ins a minute beside the devices (none when 0).
    int floodPerMinute = 0;
};

// A thread whose event loop drives the requests of some of the devices.
struct ClientThread {
    QThread thread;
    // Lives in the thread's event loop after moveToThread, so a lambda posted to it with
    // QMetaObject::invokeMethod runs in that thread. finish() posts its deletion to that same
    // thread.
    QObject* context = nullptr;
};

// What one store's run gave.
struct StoreResult {
    QString store;
    // Empty while the run went through. Once set, printResults shows "failed" in every figure of
    // this store, and main returns 1.
    QString failure;
    int devices = 0;
    double seconds = 0;
    int syncsOk = 0;
    // Failed small synchronisations that did not overlap the span from the kill to the restart.
    // Only these count against the service in main's exit code.
    int errorsOutside = 0;
    int errorsAroundKill = 0;
    double p50 = 0;
    double p99 = 0;
    // p99 of the small synchronisations that lay wholly within the large upload's successful
    // attempt. The count beside it is the number of samples.
    double p99Beside = 0;
    int besideCount = 0;
    // p99 of the small synchronisations that ended before the first large attempt or started after
    // the successful one, and did not meet the kill.
    double p99Away = 0;
    int awayCount = 0;
    double maxMs = 0;
    int changes = 0;
    bool largeOk = false;
    int largeAttempts = 0;
    double largeMs = 0;
    // Seconds from the start of the load (loadStart), not from the start of the program.
    double largeFromS = 0;
    double largeToS = 0;
    bool killed = false;
    double killAtS = 0;
    double outageMs = 0;
    // Resident-memory peaks (VmHWM) in kB, read from whichever service process is running at that
    // moment. 0 when none is running, which mibText prints as "-".
    long peakBeforeKillKb = 0;
    long peakLoadKb = 0;
    long peakAfterKb = 0;
    int finalFailed = 0;
    int rowsCompared = 0;
    int rowsLost = 0;
    int rowsDifferent = 0;
    int rowsExtra = 0;
    int rowsRevived = 0;
    int largeRowsCompared = 0;
    int largeRowsLost = 0;
    FloodFigures flood;
    // Comparisons add their own examples only while the list holds fewer than 10. Unreadable
    // accounts and an unreadable large book are added regardless.
    QStringList examples;
};

// Nearest rank without interpolation: sorts a copy and takes index floor(share × n), clamped to n
// − 1. For 200 values at 0.99 that is index 198, the second largest. For 50 values it is 49.5 →
// 49, the largest. An empty list gives 0.
double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(share * double(values.size())));
    return values[at];
}

// Runs work(device, context, done) for every device in its thread and waits until each called done.
void forEachDevice(std::vector<std::unique_ptr<LoadDevice>>& devices,
    std::vector<std::unique_ptr<ClientThread>>& threads,
    const std::function<void(LoadDevice*, QObject*, const std::function<void()>&)>& work)
{
    // Device i is served by thread i mod the thread count. Each done() posts to receiver, which
    // lives in the calling thread, so remaining is only ever changed there and needs no lock. Each
    // device's work must call done exactly once, or the wait ends early or never.
    QEventLoop loop;
    int remaining = int(devices.size());
    QObject receiver;
    for (size_t i = 0; i < devices.size(); ++i) {
        QObject* context = threads[i % threads.size()]->context;
        LoadDevice* device = devices[i].get();
        // Capturing locals by reference holds because loop.exec() keeps this frame alive until the
        // last done() has run.
        QMetaObject::invokeMethod(context, [device, context, work, &receiver, &remaining, &loop] {
            work(device, context, [&receiver, &remaining, &loop] {
                QMetaObject::invokeMethod(&receiver, [&remaining, &loop] {
                    if (--remaining == 0)
                        loop.quit();
                });
            });
        });
    }
    // With no devices remaining is already 0, and the loop is not entered.
    if (remaining > 0)
        loop.exec();
}

// The large account's device: quorvane-sync on a copy of the large book, the whole book uploaded.
class LargeUpload {
public:
    LargeUpload(const QString& folder, const QString& baseUrl)
        : folder(folder)
    {
        // The child inherits this process's environment plus the service's base URL. Its standard
        // error goes straight to this program's standard error.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUORVANE_BASE_URL"), baseUrl);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }

    // Every start counts one attempt and restamps startedMs on the run's clock. largeMs and the
    // "beside" window therefore describe the attempt that succeeded, not the first one.
    void start(const std::function<qint64()>& clock)
    {
        ++attempts;
        startedMs = clock();
        // Signs in as the account runStore adds with the same name and password.
        process.start(QString::fromUtf8(QUORVANE_SYNC_EXECUTABLE),
            { QStringLiteral("--folder"), folder, QStringLiteral("--user"), QStringLiteral("large"),
                QStringLiteral("--password"), QStringLiteral("large-upload"), QStringLiteral("sync.db") });
    }

    QProcess process;
    QString folder;
    int attempts = 0;
    qint64 startedMs = 0;
};

// Adds the accounts, starts the service, and lets every device make its first synchronisation. It
// then runs the load with the large upload, the kill and the flood, and gathers answer times. A
// final synchronisation and a comparison of each account with the service follow. Every early
// return after the threads exist goes through finish().
StoreResult runStore(const QString& storeName, const QString& store, const Settings& settings, const SyncTables& base,
    const QString& largeBook, const QString& work)
{
    StoreResult result;
    result.store = storeName;
    result.devices = settings.devices;
    QString error;
    ServiceProcess service(QString::fromUtf8(QUORVANE_SERVICE_EXECUTABLE));
    // Every household here connects from the loopback address, as through a proxy: no limit per address,
    // of requests under way nor of connections open (fifty devices' connections, some still closing,
    // are over the 64 of one address, and a new one takes the place of one still sending its upload).
    const QStringList serviceArguments = { QStringLiteral("--max-per-address"), QStringLiteral("0"),
        QStringLiteral("--max-connections-per-address"), QStringLiteral("0") };
    // One password shared by all households, with non-ASCII characters and a '+'. It must match
    // the one given to each LoadDevice below.
    const QString password = QStringLiteral("load 密码+1");
    bool ready = true;
    // Accounts are added to the store before the service starts. The loop stops at the first that
    // fails.
    for (int i = 0; i < settings.devices && ready; ++i)
        ready = service.addUser(store, QStringLiteral("household%1").arg(i + 1, 2, 10, QLatin1Char('0')), password);
    ready = ready && service.addUser(store, QStringLiteral("large"), QStringLiteral("large-upload"))
        && service.start(store, serviceArguments);
    if (!ready) {
        result.failure = service.errorText();
        return result;
    }
    // The peak resident memory of the running service so far (kB).
    const auto servicePeakKb
        = [&service] { return service.isRunning() ? statusKbOf(service.processId(), "VmHWM") : 0; };

    // The one clock for all times in the run. Devices on other threads stamp their records through
    // shared.elapsedMs, so their times compare directly with killAt, restartedAt and the large
    // upload's times.
    QElapsedTimer clock;
    clock.start();
    LoadShared shared;
    shared.baseUrl = service.baseUrl();
    shared.elapsedMs = [&clock] { return clock.elapsed(); };

    std::vector<std::unique_ptr<ClientThread>> threads;
    // At least one client thread, even when threads is below 1.
    for (int i = 0; i < std::max(1, settings.threads); ++i) {
        auto thread = std::make_unique<ClientThread>();
        // Created without a parent so it can be moved to the thread and later deleted there.
        thread->context = new QObject;
        thread->context->moveToThread(&thread->thread);
        thread->thread.start();
        threads.push_back(std::move(thread));
    }
    std::vector<std::unique_ptr<LoadDevice>> devices;
    for (int i = 0; i < settings.devices; ++i)
        devices.push_back(std::make_unique<LoadDevice>(
            &base, QStringLiteral("household%1").arg(i + 1, 2, 10, QLatin1Char('0')), password, &shared));

    // Posts each context's deletion to its own thread, then stops that thread and waits for it.
    // The service is stopped only after all threads are done.
    const auto finish = [&] {
        for (auto& thread : threads) {
            QMetaObject::invokeMethod(thread->context, [context = thread->context] { delete context; });
            thread->thread.quit();
            thread->thread.wait();
        }
        service.stop();
    };

    // Every device's first synchronisation: the user id, then its whole book.
    std::atomic<int> setUpFailed { 0 };
    QMutex setUpMutex;
    QString setUpError;
    // Completions arrive from several client threads. The mutex guards the error text, so only the
    // last failure's reason is reported, with the count of all of them.
    forEachDevice(devices, threads, [&](LoadDevice* device, QObject* context, const std::function<void()>& done) {
        device->setUp(context, [&setUpFailed, &setUpMutex, &setUpError, done](bool ok, const QString& why) {
            if (!ok) {
                QMutexLocker lock(&setUpMutex);
                ++setUpFailed;
                setUpError = why;
            }
            done();
        });
    });
    // A single device that could not set up ends this store's run before any load.
    if (setUpFailed > 0) {
        result.failure = QStringLiteral("%1 devices could not make their first synchronisation: %2")
                             .arg(setUpFailed.load())
                             .arg(setUpError);
        finish();
        return result;
    }
    std::fprintf(
        stderr, "%s: %d devices synchronised their books; the load starts\n", qPrintable(storeName), settings.devices);

    // The large account: a program folder with a copy of the large book.
    const QString largeFolder = work + QStringLiteral("/large-") + storeName;
    QDir().mkpath(largeFolder + QStringLiteral("/data"));
    QFile::copy(largeBook, largeFolder + QStringLiteral("/data/sync.db"));
    LargeUpload large(largeFolder, service.baseUrl());
    qint64 largeEndMs = 0;

    std::unique_ptr<SignInFlood> flood;
    if (settings.floodPerMinute > 0) {
        flood = std::make_unique<SignInFlood>(service.baseUrl(), settings.floodPerMinute, settings.seconds, &shared);
        if (!flood->start(&error)) {
            result.failure = error;
            finish();
            return result;
        }
    }
    // All second-based figures in the result are measured from here.
    const qint64 loadStart = clock.elapsed();
    qint64 killAt = -1;
    qint64 restartedAt = -1;
    QEventLoop loadLoop;
    QObject receiver;
    // The load loop may quit only when the last device has finished and the large process is not
    // running. Whichever of the two comes last quits it.
    int loadRemaining = settings.devices;
    bool loadOver = false;
    qint64 devicesDone = 0;
    // On success, records the end and its times relative to loadStart. On failure, starts again a
    // second later, up to 5 attempts. After the fifth failure it falls through with largeOk false,
    // so a loop waiting only on this process can still end.
    QObject::connect(&large.process, &QProcess::finished, &receiver, [&](int code, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit && code == 0) {
            result.largeOk = true;
            largeEndMs = clock.elapsed();
            result.largeMs = double(largeEndMs - large.startedMs);
            result.largeFromS = double(large.startedMs - loadStart) / 1000.0;
            result.largeToS = double(largeEndMs - loadStart) / 1000.0;
        } else if (large.attempts < 5) {
            // As the program would at its next synchronisation: the upload goes again.
            QTimer::singleShot(1000, &receiver, [&] { large.start(shared.elapsedMs); });
            return;
        }
        // If the devices finished first, their handler saw the process still running and left the
        // quitting to this one.
        if (loadOver && loadRemaining == 0)
            loadLoop.quit();
    });
    qint64 largeFirstMs = -1;
    // The first attempt starts two seconds into the load. largeFirstMs keeps its start even if
    // later attempts restamp startedMs.
    QTimer::singleShot(2000, &receiver, [&] {
        large.start(shared.elapsedMs);
        largeFirstMs = large.startedMs;
    });
    if (settings.kill) {
        // Half the load length in milliseconds: with 60 s the kill comes at 30 s. The peak of the
        // first process is read just before it is killed.
        QTimer::singleShot(settings.seconds * 500, &receiver, [&] {
            result.peakBeforeKillKb = servicePeakKb();
            killAt = clock.elapsed();
            service.kill();
            // On the same port, as a supervisor brings a service back behind its proxy.
            if (!service.start(store, serviceArguments, quint16(QUrl(service.baseUrl()).port())))
                result.failure = QStringLiteral("the service did not start again: ") + service.errorText();
            // outageMs spans from the kill to the return of start().
            restartedAt = clock.elapsed();
            result.killed = true;
            std::fprintf(stderr, "%s: service killed at %.1f s, answering again %.0f ms later\n", qPrintable(storeName),
                double(killAt - loadStart) / 1000.0, double(restartedAt - killAt));
        });
    }
    // Devices and the flood read this flag and wind down. The loop below waits for them and for
    // the large process.
    QTimer::singleShot(settings.seconds * 1000, &receiver, [&] { shared.stop = true; });
    for (size_t i = 0; i < devices.size(); ++i) {
        QObject* context = threads[i % threads.size()]->context;
        LoadDevice* device = devices[i].get();
        // runLoad runs in the device's thread. Its completion is posted back to receiver, so the
        // counters change only in this thread.
        QMetaObject::invokeMethod(context, [&, device, context] {
            device->runLoad(context, [&] {
                QMetaObject::invokeMethod(&receiver, [&] {
                    if (--loadRemaining == 0) {
                        loadOver = true;
                        // The moment the last device finished. result.seconds runs from loadStart
                        // to here.
                        devicesDone = clock.elapsed();
                        if (large.process.state() == QProcess::NotRunning)
                            loadLoop.quit();
                    }
                });
            });
        });
    }
    loadLoop.exec();
    if (flood)
        result.flood = flood->finish();
    // What the service warned of during the load, as it would have shown in its journal.
    const QString warnings = service.takeErrorOutput();
    if (!warnings.isEmpty())
        std::fprintf(stderr, "%s", qPrintable(warnings));
    // Read after the loop, so it includes any large upload still running when the devices stopped.
    result.peakLoadKb = servicePeakKb();
    // The devices' time: the large upload may go on after they stopped.
    result.seconds = double(devicesDone - loadStart) / 1000.0;
    result.largeAttempts = large.attempts;
    // Both stay 0 when there was no kill.
    result.killAtS = killAt < 0 ? 0 : double(killAt - loadStart) / 1000.0;
    result.outageMs = killAt < 0 ? 0 : double(restartedAt - killAt);

    // Answer times of the small synchronisations; errors by whether they met the outage.
    std::vector<double> answered;
    std::vector<double> beside;
    // Away from the large upload (any of its attempts) and from the kill: what the devices' pace is
    // when only they and any flood are on the service.
    std::vector<double> away;
    for (const auto& device : devices) {
        result.changes += device->changesMade();
        for (const RequestRecord& request : device->records()) {
            // An overlap test: the request ended at or after the kill and started no later than
            // the restart. With the kill at 30000 ms and the restart at 30400 ms, a request from
            // 29900 to 30500 ms counts as around the kill.
            const bool metKill = killAt >= 0 && request.endMs >= killAt && request.startMs <= restartedAt;
            // Failed requests are only counted, never timed.
            if (!request.ok) {
                (metKill ? result.errorsAroundKill : result.errorsOutside) += 1;
                continue;
            }
            const double ms = double(request.endMs - request.startMs);
            answered.push_back(ms);
            // startedMs belongs to the last attempt, which is the successful one when largeOk. The
            // request must lie wholly inside it.
            if (result.largeOk && request.startMs >= large.startedMs && request.endMs <= largeEndMs)
                beside.push_back(ms);
            // A request that ended before the first attempt, or started after the success, counts
            // as away. Anything during retries or failed attempts is left out. Without a success,
            // only requests before the first attempt count.
            const bool beforeLarge = largeFirstMs < 0 || request.endMs < largeFirstMs;
            const bool afterLarge = result.largeOk && request.startMs > largeEndMs;
            if (!metKill && (beforeLarge || afterLarge))
                away.push_back(ms);
        }
    }
    result.syncsOk = int(answered.size());
    result.p50 = percentile(answered, 0.50);
    result.p99 = percentile(answered, 0.99);
    result.maxMs = answered.empty() ? 0 : *std::max_element(answered.begin(), answered.end());
    result.p99Beside = percentile(beside, 0.99);
    result.besideCount = int(beside.size());
    result.p99Away = percentile(away, 0.99);
    result.awayCount = int(away.size());

    // Each device synchronises once more, then what the service holds is compared with its book.
    std::atomic<int> finalFailed { 0 };
    // A last synchronisation after the load, so every change a device made is on the service
    // before the comparison.
    forEachDevice(devices, threads, [&](LoadDevice* device, QObject* context, const std::function<void()>& done) {
        device->finalSync(context, [&finalFailed, done](bool ok) {
            if (!ok)
                ++finalFailed;
            done();
        });
    });
    result.finalFailed = finalFailed.load();
    QMutex comparisons;
    // Called from the client threads, hence the mutex. An account whose records could not be
    // fetched counts as one lost row, so such a run always fails. isLarge routes the compared and
    // lost counts to the large book's figures.
    const auto addComparison = [&](const LoadDevice::Comparison& comparison, bool isLarge) {
        QMutexLocker lock(&comparisons);
        if (!comparison.fetched) {
            result.examples << QStringLiteral("the service's records of an account could not be read");
            ++result.rowsLost;
            return;
        }
        (isLarge ? result.largeRowsCompared : result.rowsCompared) += comparison.rows;
        (isLarge ? result.largeRowsLost : result.rowsLost) += comparison.missing;
        result.rowsDifferent += comparison.different;
        result.rowsExtra += comparison.extra;
        result.rowsRevived += comparison.revived;
        for (const QString& example : comparison.examples) {
            if (result.examples.size() < 10)
                result.examples << example;
        }
    };
    forEachDevice(devices, threads, [&](LoadDevice* device, QObject* context, const std::function<void()>& done) {
        device->compareWithService(context, [&addComparison, done](const LoadDevice::Comparison& comparison) {
            addComparison(comparison, false);
            done();
        });
    });
    // Only a successful upload is compared. After a failed one, the large book's figures stay 0.
    if (result.largeOk) {
        // The large book as quorvane-sync left it: everything it uploaded.
        SyncTables largeTables;
        if (readBookTables(
                largeFolder + QStringLiteral("/data/sync.db"), SyncProtocol::NeverSynchronised, &largeTables, &error)) {
            std::vector<std::unique_ptr<LoadDevice>> largeDevice;
            // A LoadDevice used only to compare, signed in as the large account. A one-element
            // vector lets forEachDevice drive it on a client thread.
            largeDevice.push_back(std::make_unique<LoadDevice>(
                &largeTables, QStringLiteral("large"), QStringLiteral("large-upload"), &shared));
            forEachDevice(
                largeDevice, threads, [&](LoadDevice* device, QObject* context, const std::function<void()>& done) {
                    device->compareWithService(
                        context, [&addComparison, done](const LoadDevice::Comparison& comparison) {
                            addComparison(comparison, true);
                            done();
                        });
                });
        } else {
            result.examples << QStringLiteral("the large book could not be read: ") + error;
        }
    }
    // Taken after every account was read whole by the comparisons, so it shows what reading stores
    // costs the restarted service.
    result.peakAfterKb = servicePeakKb();
    finish();
    return result;
}

// kB to MiB with one decimal: 153600 kB → 150.0. Zero or less means no reading and prints "-".
QString mibText(long kb)
{
    return kb <= 0 ? QStringLiteral("-") : QString::number(double(kb) / 1024.0, 'f', 1);
}

// Prints a Markdown table with one column per store, followed by one line per store with its
// timeline and examples.
void printResults(const Settings& settings, const std::vector<StoreResult>& results, const QString& loadBefore,
    const QString& loadAfter)
{
    std::printf("\nLoad: %d devices on %d accounts, each with a %d-bill book, synchronising a few changes in a loop "
                "for %d s while one more account uploads %d bills (quorvane-sync); %s. Load average (1, 5, 15 min) "
                "%s at the start, %s at the end; %d processors.\n\n",
        settings.devices, settings.devices, settings.bills, settings.seconds, settings.largeBills,
        settings.kill ? "the service killed (SIGKILL) midway and started again on the same store" : "no kill",
        qPrintable(loadBefore), qPrintable(loadAfter), QThread::idealThreadCount());
    if (settings.floodPerMinute > 0)
        std::printf("Beside them a flood of %d junk sign-ins a minute: each a new account name with a %d-byte "
                    "password, on a connection of its own from one of many loopback addresses.\n\n",
            settings.floodPerMinute, SignInFlood::passwordBytes);
    std::string header = "| load |";
    std::string rule = "|---|";
    for (const StoreResult& result : results) {
        header += " " + result.store.toStdString() + " |";
        rule += "---:|";
    }
    std::printf("%s\n%s\n", header.c_str(), rule.c_str());
    const auto row = [&](const char* name, const std::function<QString(const StoreResult&)>& figure) {
        std::string line = std::string("| ") + name + " |";
        for (const StoreResult& result : results)
            line += " " + (result.failure.isEmpty() ? figure(result) : QStringLiteral("failed")).toStdString() + " |";
        std::printf("%s\n", line.c_str());
    };
    row("small syncs answered", [](const StoreResult& r) { return QString::number(r.syncsOk); });
    // Per second of the devices' time (loadStart to the last device done), not of the whole run.
    row("small syncs per second", [](const StoreResult& r) { return QString::number(r.syncsOk / r.seconds, 'f', 1); });
    row("small syncs: p50 answer time (ms)", [](const StoreResult& r) { return QString::number(r.p50, 'f', 1); });
    row("small syncs: p99 answer time (ms)", [](const StoreResult& r) { return QString::number(r.p99, 'f', 1); });
    row("small syncs: p99 while the large upload ran (ms)", [](const StoreResult& r) {
        return r.besideCount == 0 ? QStringLiteral("-")
                                  : QStringLiteral("%1 (%2 syncs)").arg(r.p99Beside, 0, 'f', 1).arg(r.besideCount);
    });
    row("small syncs: p99 away from the large upload and the kill (ms)", [](const StoreResult& r) {
        return r.awayCount == 0 ? QStringLiteral("-")
                                : QStringLiteral("%1 (%2 syncs)").arg(r.p99Away, 0, 'f', 1).arg(r.awayCount);
    });
    row("small syncs: slowest (ms)", [](const StoreResult& r) { return QString::number(r.maxMs, 'f', 1); });
    row("errors outside the kill", [](const StoreResult& r) { return QString::number(r.errorsOutside); });
    row("errors around the kill", [](const StoreResult& r) { return QString::number(r.errorsAroundKill); });
    row("service down after the kill until answering (ms)",
        [](const StoreResult& r) { return r.killed ? QString::number(r.outageMs, 'f', 0) : QStringLiteral("-"); });
    row("large upload: time of the run that succeeded (ms)", [](const StoreResult& r) {
        return r.largeOk ? QStringLiteral("%1 (attempt %2)").arg(r.largeMs, 0, 'f', 0).arg(r.largeAttempts)
                         : QStringLiteral("failed");
    });
    row("service peak memory, first process (VmHWM, MiB)",
        [](const StoreResult& r) { return mibText(r.peakBeforeKillKb); });
    row("service peak memory, restarted, at the end of the load (VmHWM, MiB)",
        [](const StoreResult& r) { return mibText(r.peakLoadKb); });
    row("service peak memory, restarted, after every account was read whole (VmHWM, MiB)",
        [](const StoreResult& r) { return mibText(r.peakAfterKb); });
    row("rows compared after the load (devices / large book)",
        [](const StoreResult& r) { return QStringLiteral("%1 / %2").arg(r.rowsCompared).arg(r.largeRowsCompared); });
    // Lost rows of the households and of the large book together. The table's first column keeps
    // them apart only in the "rows compared" line.
    row("acknowledged rows lost", [](const StoreResult& r) { return QString::number(r.rowsLost + r.largeRowsLost); });
    row("rows different, revived or unknown",
        [](const StoreResult& r) { return QString::number(r.rowsDifferent + r.rowsRevived + r.rowsExtra); });
    row("devices whose last sync failed", [](const StoreResult& r) { return QString::number(r.finalFailed); });
    if (settings.floodPerMinute > 0) {
        row("flood: sign-ins sent (from addresses)",
            [](const StoreResult& r) { return QStringLiteral("%1 (%2)").arg(r.flood.sent).arg(r.flood.addresses); });
        row("flood: answered / of them refused as too many",
            [](const StoreResult& r) { return QStringLiteral("%1 / %2").arg(r.flood.answered).arg(r.flood.tooMany); });
        row("flood: failed (no answer) / held back (too many unanswered)",
            [](const StoreResult& r) { return QStringLiteral("%1 / %2").arg(r.flood.failed).arg(r.flood.heldBack); });
        row("flood: p50 / p99 answer time (ms)", [](const StoreResult& r) {
            return QStringLiteral("%1 / %2")
                .arg(percentile(r.flood.answerMs, 0.50), 0, 'f', 1)
                .arg(percentile(r.flood.answerMs, 0.99), 0, 'f', 1);
        });
    }
    std::printf("\n");
    for (const StoreResult& result : results) {
        if (!result.failure.isEmpty())
            std::printf("- %s: %s\n", qPrintable(result.store), qPrintable(result.failure));
        else
            std::printf("- %s: %d changes of bills in %.1f s; the kill at %.1f s; the large upload that succeeded "
                        "ran from %.1f s to %.1f s.\n",
                qPrintable(result.store), result.changes, result.seconds, result.killAtS, result.largeFromS,
                result.largeToS);
        for (const QString& example : result.examples)
            std::printf("  - %s\n", qPrintable(example));
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Silences debug and info logging of every category, so only warnings and the program's own
    // output remain.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Many households on one quorvane-service: devices synchronising in a loop beside a large upload, "
        "a kill of the service midway, and a check that it lost no acknowledged row."));
    parser.addHelpOption();
    const QCommandLineOption storesOption(QStringLiteral("stores"),
        QStringLiteral("Comma-separated stores to run on: sqlite (a file), postgresql (a server of its own started "
                       "for the run)."),
        QStringLiteral("list"), QStringLiteral("sqlite,postgresql"));
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
        QStringLiteral("Length of the load (default 60; 10 for a quick run)."), QStringLiteral("s"),
        QStringLiteral("60"));
    const QCommandLineOption devicesOption(QStringLiteral("devices"),
        QStringLiteral("Devices, each on an account of its own (default 50)."), QStringLiteral("n"),
        QStringLiteral("50"));
    const QCommandLineOption billsOption(QStringLiteral("bills"),
        QStringLiteral("Bills of each device's book (default 2000)."), QStringLiteral("n"), QStringLiteral("2000"));
    const QCommandLineOption largeOption(QStringLiteral("large-bills"),
        QStringLiteral("Bills of the large upload (default 100000)."), QStringLiteral("n"), QStringLiteral("100000"));
    const QCommandLineOption threadsOption(QStringLiteral("client-threads"),
        QStringLiteral("Threads that drive the devices' requests (default 4)."), QStringLiteral("n"),
        QStringLiteral("4"));
    const QCommandLineOption noKillOption(QStringLiteral("no-kill"), QStringLiteral("Do not kill the service midway."));
    const QCommandLineOption floodOption(QStringLiteral("flood-sign-ins"),
        QStringLiteral("Junk sign-ins a minute beside the devices, each a new account name with a %1-byte "
                       "password, from %2 loopback addresses (default 0: none; at most 600000).")
            .arg(SignInFlood::passwordBytes)
            .arg(SignInFlood::addresses),
        QStringLiteral("n"), QStringLiteral("0"));
    parser.addOptions({ storesOption, secondsOption, devicesOption, billsOption, largeOption, threadsOption,
        noKillOption, floodOption });
    parser.process(app);

    Settings settings;
    // Lower bounds: a load shorter than 4 s is raised to 4, and a non-number (toInt gives 0) takes
    // the bound.
    settings.seconds = std::max(4, parser.value(secondsOption).toInt());
    settings.devices = std::max(1, parser.value(devicesOption).toInt());
    settings.bills = std::max(10, parser.value(billsOption).toInt());
    settings.largeBills = std::max(10, parser.value(largeOption).toInt());
    settings.threads = std::max(1, parser.value(threadsOption).toInt());
    settings.kill = !parser.isSet(noKillOption);
    settings.floodPerMinute = std::clamp(parser.value(floodOption).toInt(), 0, 600000);

    // Removed with its books, the SQLite store and the large folders when main returns.
    QTemporaryDir work;
    QString error;
    const QString baseBook = work.filePath(QStringLiteral("household.db"));
    const QString largeBook = work.filePath(QStringLiteral("large.db"));
    // One household book is generated and read once. Every device gets a pointer to the same
    // tables, so all households start from the same rows.
    BookGenerator::Options small;
    small.bills = settings.bills;
    BookGenerator::Options large;
    large.bills = settings.largeBills;
    large.seed = 20240602;
    SyncTables base;
    if (!BookGenerator::generate(baseBook, small, &error) || !BookGenerator::generate(largeBook, large, &error)
        || !readBookTables(baseBook, SyncProtocol::NeverSynchronised, &base, &error)) {
        std::fprintf(stderr, "quorvane-loadtest: cannot make the books: %s\n", qPrintable(error));
        return 1;
    }

    const QString loadBefore = loadAverage();
    std::vector<StoreResult> results;
    // Stores run one after another, each with a fresh service. Empty entries are skipped. An
    // unknown name ends the program with 2 before any table is printed, even after earlier stores
    // ran.
    for (const QString& store : parser.value(storesOption).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QString location;
        // A database server of the run's own, on this machine, reached over TCP as a shared one would be.
        std::unique_ptr<PgServer> server;
        if (store == QLatin1String("sqlite")) {
            location = work.filePath(QStringLiteral("service.db"));
        } else if (store == QLatin1String("postgresql")) {
            server = std::make_unique<PgServer>();
            // A PostgreSQL server that will not start becomes a failed column, and the remaining
            // stores still run.
            if (!server->start()) {
                StoreResult failed;
                failed.store = store;
                failed.failure = QStringLiteral("the PostgreSQL server did not start: ") + server->errorText();
                results.push_back(failed);
                continue;
            }
            location = server->url();
        } else {
            std::fprintf(stderr, "quorvane-loadtest: unknown store %s\n", qPrintable(store));
            return 2;
        }
        // The large folders go in the temporary directory beside the books.
        results.push_back(runStore(store, location, settings, base, largeBook, work.path()));
    }
    printResults(settings, results, loadBefore, loadAverage());
    // A lost or altered row, a device that could not synchronise at the end, the large upload that never
    // went through, an error away from the kill or a flood that the service never answered is a fault
    // of the service.
    for (const StoreResult& result : results) {
        // Errors around the kill are left out; everything else listed above, in any store, makes
        // the exit code 1.
        if (!result.failure.isEmpty() || !result.largeOk || (settings.floodPerMinute > 0 && result.flood.answered == 0)
            || result.rowsLost + result.largeRowsLost + result.rowsDifferent + result.rowsRevived + result.rowsExtra
                    + result.finalFailed + result.errorsOutside
                > 0)
            return 1;
    }
    // Reached only when every store passed all the checks above.
    return 0;
}
