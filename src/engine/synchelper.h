#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <functional>
#include <memory>

#include "engine/httphelper.h"

class FormWriter;
class QIODevice;

// The two-way synchronisation of the open book with the user's account at the web service. A run
// backs the book up, asks once for the account's user id (giving the default records the account's
// ids), uploads every row and deletion since the last run as one JSON change set and merges what the
// service sends back, the later version winning. The change set is written into a file as it is read
// from the book and the reply merged as it is read from a file: neither is ever held whole. One run
// at a time.
class SyncHelper : public QObject {
    Q_OBJECT

public:
    // The code syncError gives besides a code of the service's own (its error object's "error").
    enum FailureCode {
        // The run itself failed: the book, the upload's file or the reply.
        RunFailed = 0,
        // The service could not be reached or answered with no reply at all (an HTTP error, a time-out,
        // a reply over the size limit, a service still busy after every retry).
        ConnectionFailed = 505,
    };

    static SyncHelper* getInstance();

    // Starts a run on the open book. While one is under way another is refused: false, and nothing
    // is emitted (the running one's end reaches every listener).
    bool sync();
    bool isRunning() const { return running; }
    // What the user is to be told of the automatic backups before and after the last run that could
    // not be made (the book itself untouched); empty when each was made or none was asked for.
    // Read when the run has ended, by whoever tells its outcome.
    QString backupWarning() const { return backupText; }

    // A cell of the change set: texts as stored, integers in decimal, reals with at most 15
    // significant digits (0.1+0.2 is "0.3", -3.0 is "-3"), NULL as "".
    static QString cellText(const QVariant& value);

    // The clock a run reads its start (the book's next sync time) and the client time it reports
    // from: UTC now, unless a test runs a clock of its own (with the books' version stamps, which
    // SQLite takes, on the same clock). An empty function restores the system's.
    static void setClock(std::function<QDateTime()> clock);

    // How far the computer's clock may be off the service's (by the reply's "Date") before a run
    // warns, and how far ahead of its own clock the service takes a version: five minutes.
    static constexpr int clockTolerance = 300;
    // The warning for a computer clock seconds ahead of the service's (behind when negative): the
    // size of the difference and why it matters.
    static QString clockWarningText(qint64 seconds);
    // The difference alone, in a few words ("电脑时钟慢了 7 天").
    static QString clockDifferenceText(qint64 seconds);

    // A request the service or a proxy before it turned away as too busy (HTTP 429 or 503: it did not
    // take it) is sent again this many times, each after the wait the answer asks for.
    static constexpr int busyRetries = 3;
    // The wait in seconds that an answer's "Retry-After" asks for (a number of seconds or an HTTP
    // date; now is the time the answer came): at least 1 and at most 30, and 2 when it has none or
    // none that can be read.
    static int busyWaitSeconds(const QByteArray& retryAfter, const QDateTime& now);

signals:
    void syncLog(const QString& text);
    void syncProgress(float value);
    void syncError(int code, const QString& message);
    void syncStarted();
    void syncFinished();
    // The computer's clock is seconds ahead of the service's (behind when negative), more than
    // clockTolerance. The run goes on; emitted before it ends.
    void clockWarning(qint64 seconds);

private slots:
    void downloadTokenHtml(const QString& text);
    void downloadChanges(QIODevice* body);
    void downloadError();

private:
    explicit SyncHelper(QObject* parent = nullptr);

    void requestUserId();
    void uploadData();
    // Posts the upload's form from its start.
    void postUpload();
    // Sends the request the service turned away as busy once more.
    void sendAgain();
    HttpHelper* newRequest();
    void releaseRequest();
    // Gives the default records (two-character ids) the account's prefix and stores the user id, all
    // or nothing.
    bool migrateIds(const QString& userId);
    // Writes every row and deletion since the last run and every pending change up to the number
    // pendingUpTo (none when -1), per table, as the change set's JSON; false when the book could not
    // be read.
    bool writeChangeSet(FormWriter* out, qint64 pendingUpTo) const;
    // Merges the service's tables into the book in one transaction as the reply is read; false when
    // it had to be rolled back.
    bool applyChanges(QIODevice* reply, const QVariant& horizon);
    bool restoreReferencedRows(const QString& name);
    void fail(int code, const QString& message);
    // Ends the run with syncError once the event loop runs again.
    void failLater(int code, const QString& message);
    static QString failureText();
    static QString unreadableBook();
    // What a run that ends early has changed after giving the default records the account's ids:
    // the migration is committed before the upload and stays.
    static QString renumberedText();
    // The automatic backup before or after a run; one that cannot be made is noted for backupWarning().
    void automaticBackup(const QString& moment);
    static QString clockAmount(qint64 seconds);

    QDateTime lastSyncTime;
    HttpHelper* http = nullptr;
    // The upload's form body, until the service has answered.
    std::unique_ptr<QTemporaryFile> upload;
    QDateTime startTime;
    bool running = false;
    // The times this run's request has been sent again after a busy answer.
    int busyAnswers = 0;
    // Whether this run gave the default records the account's ids: the book is no longer as it was
    // when the run began, whatever becomes of the upload.
    bool renumbered = false;
    QString backupText;
    // Whether the book's record of pending changes can be used in this run, and the number of the
    // last pending change the upload holds (-1: none).
    bool pendingUsable = false;
    qint64 pendingUploaded = -1;
};
