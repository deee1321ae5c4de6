// quorvane-crashdriver: writes to a book at random through the program's own classes, for ever, and
// says what it does on its standard output, one line each: "BEGIN {json}" before a write starts
// (what it is about to write) and "ACK {json}" once the write has returned success. tst_crashwrites
// kills it with SIGKILL at random moments and checks the book against the lines it got.
//
//     quorvane-crashdriver --folder DIR --seed N --kobel FILE --kobel FILE --service URL --user NAME
//         --password SECRET --config FILE --prefix PREFIX
//     quorvane-crashdriver --torn PATH
//
// The second form leaves PATH as a process that died in the middle of a large write leaves it: part
// of the transaction written into the file, the rollback journal beside it.
#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "bills/dquickchange.h"
#include "data/backuphelper.h"
#include "data/constants.h"
#include "data/dbhelper.h"
#include "data/dbsetting.h"
#include "data/filesetting.h"
#include "data/mbill.h"
#include "data/mcategory.h"
#include "data/sqlhelper.h"
#include "engine/synchelper.h"
#include "protocol/syncprotocol.h"
#include "driverkit.h"
#include "randomwrites.h"
#include "testenv.h"

namespace {

using DriverKit::compact;
using DriverKit::say;

// Shared by begin, acknowledge and failed: only begin raises it, so an ACK or FAIL carries the seq
// of the BEGIN printed last. For example, after the third BEGIN every ACK or FAIL says seq 3 until
// the next BEGIN.
int sequence = 0;

// Takes the op by value so the seq can be added to a copy. It is printed before the write starts,
// so a kill during the write leaves a BEGIN with no ACK.
void begin(QJsonObject op)
{
    op.insert(QStringLiteral("seq"), ++sequence);
    say("BEGIN " + compact(op));
}

// Does not raise the counter, so the ACK pairs with the BEGIN just printed, and any id or other
// result rides along with it.
void acknowledge(QJsonObject result = {})
{
    result.insert(QStringLiteral("seq"), sequence);
    say("ACK " + compact(result));
}

// Ends the process at once with exit code 3. _exit skips destructors and atexit handlers, so no
// book close or Qt teardown runs after a failure is reported.
[[noreturn]] void failed(const QString& what)
{
    say("FAIL " + compact({ { QStringLiteral("seq"), sequence }, { QStringLiteral("what"), what } }));
    ::_exit(3);
}

// Every checked write ends here with exactly one of two lines: FAIL followed by exit when ok is
// false, otherwise ACK.
void confirm(bool ok, const QString& what, const QJsonObject& result = {})
{
    if (!ok)
        failed(what);
    acknowledge(result);
}

// Loops over weighted random writes without end. Each write that is not skipped prints a BEGIN
// before it starts and then goes through confirm. Every random choice in this class is drawn from
// writes, which is built from the seed.
class Driver {
public:
    struct Options {
        // One of these is picked by index for each import.
        QStringList kobelFiles;
        QString configPath;
        QString user;
        QString secret;
        QString prefix;
    };

    // The seed goes only to RandomWrites, the single source of choices below.
    Driver(const Options& given, quint32 seed)
        : options(given)
        , writes(seed)
    {
    }

    bool openBook();
    // Never returns: the process ends only through failed or an outside kill.
    void run();

private:
    bool insertBill();
    bool updateBill();
    bool deleteBill();
    bool insertReference();
    bool updateReference();
    bool deleteReference();
    bool quickChange();
    bool storeSettings();
    bool synchronise();
    bool reset();
    bool import();

    // write gets an Announce callback that prints the BEGIN, plus an id slot it may fill for
    // inserts.
    bool recordWrite(const std::function<RandomWrites::Outcome(const RandomWrites::Announce&, QString*)>& write);
    // migrating selects whether two-character default ids get the account prefix in the reply.
    QJsonArray serverReply(bool migrating);

    Options options;
    RandomWrites writes;
    // Keeps growing across replies, so versions handed out by one reply never repeat each other.
    int futureSeconds = 0;
};

// Used at start-up and again after each import. It fails if either opening the default book or
// DBHelper's upgrade fails.
bool Driver::openBook()
{
    Constants* constants = Constants::getInstance();
    return TestBook::openDefault(constants->getDbDir() + constants->getBookName())
        && DBHelper::getInstance()->upgrade();
}

// The weights add up to 88. A roll in 1..88 walks down the table until it reaches zero or below: a
// roll of 30 leaves 4 after insertBill's 26 and then -12 after updateBill's 16, so updateBill
// runs, while a roll of 26 runs insertBill.
void Driver::run()
{
    struct Op {
        int weight;
        bool (Driver::*write)();
    };
    const Op ops[] = { { 26, &Driver::insertBill }, { 16, &Driver::updateBill }, { 9, &Driver::deleteBill },
        { 9, &Driver::insertReference }, { 7, &Driver::updateReference }, { 4, &Driver::deleteReference },
        { 7, &Driver::quickChange }, { 1, &Driver::storeSettings }, { 6, &Driver::synchronise }, { 1, &Driver::reset },
        { 2, &Driver::import } };
    int total = 0;
    for (const Op& op : ops)
        total += op.weight;
    // Lets the watching test know that the book is open before any BEGIN can appear.
    say("READY");
    for (;;) {
        int roll = writes.between(1, total);
        for (const Op& op : ops) {
            roll -= op.weight;
            if (roll <= 0) {
                (this->*op.write)();
                break;
            }
        }
    }
}

// One of the record writes, announced before it is made and acknowledged once it returned success.
bool Driver::recordWrite(const std::function<RandomWrites::Outcome(const RandomWrites::Announce&, QString*)>& write)
{
    // The BEGIN comes from inside write, through the Announce callback, at the moment RandomWrites
    // chooses.
    QString id;
    const RandomWrites::Outcome outcome = write([](const QJsonObject& op) { begin(op); }, &id);
    // A skipped write yields no ACK and returns false, so run just rolls again.
    if (outcome == RandomWrites::Outcome::Skipped)
        return false;
    QJsonObject result;
    if (!id.isEmpty())
        result.insert(QStringLiteral("id"), id);
    // Only Written acknowledges; any other outcome prints FAIL and exits.
    confirm(outcome == RandomWrites::Outcome::Written, QStringLiteral("record write"), result);
    return true;
}

bool Driver::insertBill()
{
    return recordWrite(
        [this](const RandomWrites::Announce& announce, QString* id) { return writes.insertBill(announce, id); });
}

bool Driver::updateBill()
{
    return recordWrite(
        [this](const RandomWrites::Announce& announce, QString*) { return writes.updateBill(announce); });
}

bool Driver::deleteBill()
{
    return recordWrite(
        [this](const RandomWrites::Announce& announce, QString*) { return writes.deleteBill(announce); });
}

// The table is picked before the write. The lambda captures it by reference, which holds because
// recordWrite calls it before returning.
bool Driver::insertReference()
{
    const QString table = writes.pick(RandomWrites::referenceTables());
    return recordWrite([&](const RandomWrites::Announce& announce, QString* id) {
        return writes.insertReference(table, announce, id);
    });
}

bool Driver::updateReference()
{
    const QString table = writes.pick(RandomWrites::referenceTables());
    return recordWrite(
        [&](const RandomWrites::Announce& announce, QString*) { return writes.updateReference(table, announce); });
}

bool Driver::deleteReference()
{
    const QString table = writes.pick(RandomWrites::referenceTables());
    return recordWrite(
        [&](const RandomWrites::Announce& announce, QString*) { return writes.deleteReference(table, announce); });
}

// Drives the quick-change dialog as a user would, on one to eight bills, for one of four field
// types.
bool Driver::quickChange()
{
    const QString type = writes.pick(QStringList { "account", "member", "category", "borrower" });
    QList<MBill*> bills = RandomWrites::bills();
    QString kind;
    if (type == QLatin1String("category")) {
        // Expense is chosen with a 70% chance and income otherwise.
        kind = writes.chance(70) ? QStringLiteral("expense") : QStringLiteral("income");
        // Every category the combo could stop at must have sub-categories, or the dialog asks
        // whether to make one.
        const QList<MCategory*>* categories = MCategory::get(kind);
        // An empty category list also skips, because the combo would have nothing to stop at.
        if (categories->isEmpty()
            || std::any_of(categories->cbegin(), categories->cend(),
                [](const MCategory* category) { return category->getChildren().isEmpty(); }))
            return false;
        // Only bills of the chosen kind stay, so each category offered matches every chosen bill.
        bills.erase(
            std::remove_if(bills.begin(), bills.end(), [&](const MBill* bill) { return bill->getKind() != kind; }),
            bills.end());
    }
    if (bills.isEmpty())
        return false;
    QList<MBill*> chosen;
    // takeAt removes each pick, so no bill is chosen twice. The loop stops early once fewer bills
    // remain than the count drawn.
    for (int i = writes.between(1, 8); i > 0 && !bills.isEmpty(); --i)
        chosen << bills.takeAt(writes.between(0, int(bills.size()) - 1));

    DQuickChange dialog(type, chosen, nullptr);
    auto* box = dialog.findChild<QComboBox*>(QStringLiteral("comboBox"));
    auto* subBox = dialog.findChild<QComboBox*>(QStringLiteral("comboBox2"));
    auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("pbOK"));
    // A missing widget or an empty combo skips before any BEGIN, so nothing is announced.
    if (!box || !subBox || !ok || box->count() == 0)
        return false;
    box->setCurrentIndex(writes.between(0, box->count() - 1));
    if (type == QLatin1String("category")) {
        if (subBox->count() == 0)
            return false;
        subBox->setCurrentIndex(writes.between(0, subBox->count() - 1));
    }
    QJsonArray ids;
    for (const MBill* bill : std::as_const(chosen))
        ids.append(bill->getId());
    // The BEGIN records the combo's current data as the value the bills should get; sub is filled
    // only for categories.
    begin({ { QStringLiteral("op"), QStringLiteral("quick") }, { QStringLiteral("type"), type },
        { QStringLiteral("ids"), ids }, { QStringLiteral("value"), box->currentData().toString() },
        { QStringLiteral("sub"), type == QLatin1String("category") ? subBox->currentData().toString() : QString() } });
    ok->click();
    // The dialog must have been accepted by the click; otherwise FAIL and exit.
    confirm(dialog.result() == QDialog::Accepted, QStringLiteral("DQuickChange"));
    return true;
}

// Gives the book a new password from pw1 to pw9999 and stores the sync account from the command
// line; only the password goes into the BEGIN.
bool Driver::storeSettings()
{
    DbSetting* setting = DbSetting::getInstance();
    const QString password = QStringLiteral("pw%1").arg(writes.between(1, 9999));
    begin({ { QStringLiteral("op"), QStringLiteral("settings") }, { QStringLiteral("password"), password } });
    setting->setSyncUsername(options.user);
    setting->setSyncPassword(options.secret);
    setting->setPassword(password);
    confirm(setting->save(), QStringLiteral("DbSetting::save"));
    return true;
}

// A change set as the service sends it back: new bills and accounts, later versions of some rows,
// deletions of rows no bill needs. Its versions lie after every version in the book, so each row
// wins; the ids are those the book will have once its default records carry the account's prefix.
QJsonArray Driver::serverReply(bool migrating)
{
    // Only two-character ids change while migrating: with a prefix P, "01" becomes "P01", while
    // longer ids stay as they are.
    const auto migrated = [&](const QString& id) { return migrating && id.size() == 2 ? options.prefix + id : id; };
    // Takes the newest version across bills, accounts, members and deleted bills, so that the
    // reply's versions come after all of them.
    const QDateTime newest = timestampFromText(sqlValue(QSqlDatabase::database(),
        QStringLiteral("select max(v) from (select max(version) v from tbl_bill union all select max(version) from "
                       "tbl_account union all select max(version) from tbl_member union all select "
                       "max(version) from tbl_bill_deleted)"),
        {}, QString())
                                                   .toString());
    // The base is now plus five years, or one second past the newest version if that is already
    // later.
    QDateTime base = QDateTime::currentDateTimeUtc().addYears(5);
    if (newest.isValid() && newest >= base)
        base = newest.addSecs(1);
    // Each call is the base plus the running counter: with futureSeconds at 7, one call gives
    // base+7s and the next gives base+8s.
    const auto nextVersion = [&] { return timestampToText(base.addSecs(futureSeconds++)); };

    QJsonArray billRows;
    QJsonArray billDeletions;
    QStringList keep; // references the reply's bills use
    // The row holds id, title, amount, description, ISO date, month, six references, kind and the
    // version twice. The references are kept so the deletions below spare them.
    const auto billRow = [&](const QString& id, MBill& bill) {
        const QString version = nextVersion();
        const QStringList references
            = { migrated(bill.getCategoryId()), migrated(bill.getSubCategoryId()), migrated(bill.getAccountId()),
                  migrated(bill.getToAccountId()), migrated(bill.getBorrowerId()), migrated(bill.getMemberId()) };
        keep << references;
        QJsonArray row { id, bill.getTitle(), RandomWrites::money(bill.getAmount()), bill.getDescription(),
            bill.getDate().toString(Qt::ISODate), QString::number(bill.getMonth()) };
        for (const QString& reference : references)
            row.append(reference);
        row.append(bill.getKind());
        row.append(version);
        row.append(version);
        billRows.append(row);
    };
    // Zero to two new bills with fresh ids; a bill that fillBill cannot fill is dropped.
    for (int i = writes.between(0, 2); i > 0; --i) {
        MBill bill;
        if (writes.fillBill(bill, writes.pick(RandomWrites::billKinds())))
            billRow(newRecordId(), bill);
    }
    QList<MBill*> bills = RandomWrites::bills();
    // Zero to two existing bills get new contents of the same kind. They are taken out of the
    // list, so each is distinct and none of them can be deleted below.
    for (int i = writes.between(0, 2); i > 0 && !bills.isEmpty(); --i) {
        const MBill* existing = bills.takeAt(writes.between(0, int(bills.size()) - 1));
        MBill bill;
        if (writes.fillBill(bill, existing->getKind()))
            billRow(existing->getId(), bill);
    }
    // A 50% chance deletes one of the bills that was not rewritten.
    if (!bills.isEmpty() && writes.chance(50))
        billDeletions.append(
            QJsonArray { bills.takeAt(writes.between(0, int(bills.size()) - 1))->getId(), nextVersion() });

    QJsonArray reply { QJsonObject { { QStringLiteral("table_name"), QStringLiteral("bill") },
        { QStringLiteral("update_columns"), QJsonArray::fromStringList(SyncProtocol::columns(QStringLiteral("bill"))) },
        { QStringLiteral("update_data"), billRows },
        { QStringLiteral("delete_columns"), QJsonArray { "id", "version" } },
        { QStringLiteral("delete_data"), billDeletions } } };

    // An account or a member, new or changed; a record no bill uses deleted.
    for (const QString& table : { QStringLiteral("account"), QStringLiteral("member") }) {
        const bool account = table == QLatin1String("account");
        const QStringList columns = SyncProtocol::columns(table);
        QJsonArray rows;
        QJsonArray deletions;
        const QStringList ids = RandomWrites::liveIds(table);
        // A 60% chance of one row. Half the time, when live ids exist, it is an existing id,
        // migrated as needed; otherwise it is a fresh id.
        if (writes.chance(60)) {
            const QString id = !ids.isEmpty() && writes.chance(50) ? migrated(writes.pick(ids)) : newRecordId();
            QJsonArray row { id, writes.words(2) + QString::number(writes.between(1, 999)) };
            if (account) {
                row.append(writes.pick(QStringList { "cash", "card", "fund" }));
                // between(-5000, 5000) / 100.0 gives a balance from -50.00 to 50.00: -1234 becomes
                // -12.34.
                row.append(RandomWrites::money(writes.between(-5000, 5000) / 100.0));
            }
            row.append(writes.words(2));
            row.append(QString::number(writes.between(1, 60)));
            row.append(nextVersion());
            rows.append(row);
            keep << id;
        }
        if (writes.chance(30)) {
            QStringList candidates;
            for (const QString& id : ids) {
                // A record is deleted only if RandomWrites reports it unused and no row of this
                // reply refers to it, compared by its migrated id.
                if (RandomWrites::unused(table, id) && !keep.contains(migrated(id)))
                    candidates << migrated(id);
            }
            if (!candidates.isEmpty())
                deletions.append(QJsonArray { writes.pick(candidates), nextVersion() });
        }
        reply.append(QJsonObject { { QStringLiteral("table_name"), table },
            { QStringLiteral("update_columns"), QJsonArray::fromStringList(columns) },
            { QStringLiteral("update_data"), rows },
            { QStringLiteral("delete_columns"), QJsonArray { "id", "version" } },
            { QStringLiteral("delete_data"), deletions } });
    }
    return reply;
}

bool Driver::synchronise()
{
    DbSetting* setting = DbSetting::getInstance();
    // Without a sync account there is nothing to sign in with, so the settings are stored instead,
    // which sets the account.
    if (!setting->hasSyncAccount())
        return storeSettings();
    // A book with no user id yet is taken as migrating, which changes the ids serverReply writes.
    const bool migrating = setting->getUserId().isEmpty();
    const QJsonArray reply = serverReply(migrating);
    // The service answers this run's upload with the reply: the program's whole road, HTTP included.
    QSaveFile config(options.configPath);
    if (!config.open(QIODevice::WriteOnly))
        failed(QStringLiteral("config file"));
    config.write(compact({ { QStringLiteral("faults"),
        QJsonObject { { QStringLiteral("sync/syncpc2.php"),
            QJsonObject { { QStringLiteral("body"),
                QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)) } } } } } }));
    if (!config.commit())
        failed(QStringLiteral("config file"));

    // The BEGIN carries the whole reply, so the book can be checked against it if an ACK follows.
    begin({ { QStringLiteral("op"), QStringLiteral("sync") }, { QStringLiteral("migrate"), migrating },
        { QStringLiteral("reply"), reply } });
    SyncHelper* sync = SyncHelper::getInstance();
    QEventLoop loop;
    bool finished = false;
    QString error = QStringLiteral("no end");
    // The loop ends on the finished signal, on the error signal, or after 90 s. A timeout leaves
    // error as "no end", and finished false leads to FAIL.
    QObject::connect(sync, &SyncHelper::syncFinished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QObject::connect(sync, &SyncHelper::syncError, &loop, [&](int code, const QString& message) {
        error = QStringLiteral("%1 %2").arg(code).arg(message);
        loop.quit();
    });
    QTimer::singleShot(90000, &loop, &QEventLoop::quit);
    // sync() refusing to start is a failure of its own, reported before the loop would wait.
    if (!sync->sync())
        failed(QStringLiteral("sync refused"));
    loop.exec();
    confirm(finished, QStringLiteral("sync: ") + error);
    return true;
}

bool Driver::reset()
{
    begin({ { QStringLiteral("op"), QStringLiteral("reset") } });
    // The BEGIN comes first, so a kill during the reset still shows that it was under way.
    confirm(BackupHelper::resetBook(), QStringLiteral("BackupHelper::resetBook"));
    return true;
}

// Closes the book and clears DbSetting before the import, as the program's own start-up does.
bool Driver::import()
{
    const int variant = writes.between(0, int(options.kobelFiles.size()) - 1);
    begin({ { QStringLiteral("op"), QStringLiteral("import") }, { QStringLiteral("variant"), variant } });
    // As the program does it: the book is closed, the next start imports before it opens anything.
    DbSetting::setInstance(nullptr);
    TestBook::closeDefault();
    const bool ok = BackupHelper::kobel(options.kobelFiles.at(variant));
    // The book is reopened whatever the import returned; only then is the import's result checked.
    if (!openBook())
        failed(QStringLiteral("book does not open after the import"));
    confirm(ok, QStringLiteral("BackupHelper::kobel"));
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption folder(QStringLiteral("folder"), QStringLiteral("program folder"), QStringLiteral("dir"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("random seed"), QStringLiteral("n"));
    const QCommandLineOption kobel(QStringLiteral("kobel"), QStringLiteral("import file"), QStringLiteral("file"));
    const QCommandLineOption service(
        QStringLiteral("service"), QStringLiteral("service address"), QStringLiteral("url"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("sync account"), QStringLiteral("name"));
    const QCommandLineOption password(
        QStringLiteral("password"), QStringLiteral("sync password"), QStringLiteral("pw"));
    const QCommandLineOption config(QStringLiteral("config"), QStringLiteral("service config"), QStringLiteral("file"));
    const QCommandLineOption prefix(QStringLiteral("prefix"), QStringLiteral("account id prefix"), QStringLiteral("p"));
    const QCommandLineOption torn(
        QStringLiteral("torn"), QStringLiteral("leave a cut-off write"), QStringLiteral("file"));
    parser.addOptions({ folder, seed, kobel, service, user, password, config, prefix, torn });
    parser.process(app);
    // --torn is handled before the base URL, Constants or the book are set up.
    if (parser.isSet(torn))
        DriverKit::tearAndDie(parser.value(torn));

    // The program reads its service address from this variable, so this run's --service URL is set
    // before any sync.
    qputenv("QUORVANE_BASE_URL", parser.value(service).toUtf8());
    Constants::Roots roots;
    roots.appDir = QDir(parser.value(folder)).absolutePath();
    Constants::setInstance(new Constants(roots));
    FileSetting::getInstance();

    Driver::Options options;
    options.kobelFiles = parser.values(kobel);
    options.configPath = parser.value(config);
    options.user = parser.value(user);
    options.secret = parser.value(password);
    options.prefix = parser.value(prefix);
    // A message box would wait for a user for ever: the program has reported a failure.
    QTimer watchdog;
    // The timer fires only while events are processed. main never calls app.exec, so it is served
    // only by nested loops, such as the synchronisation's QEventLoop or a modal box's own loop.
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            QStringList texts;
            for (const QLabel* label : box->findChildren<QLabel*>())
                texts << label->text();
            // The labels' texts go into the FAIL line to say which box appeared.
            failed(QStringLiteral("a message box: ") + texts.join(QLatin1Char(' ')));
        }
    });
    watchdog.start(200);
    Driver driver(options, parser.value(seed).toUInt());
    // Exit code 2 here, unlike the 3 that failed uses, tells a book that never opened apart from a
    // failed write.
    if (!driver.openBook()) {
        std::fprintf(stderr, "quorvane-crashdriver: the book does not open\n");
        return 2;
    }
    // run never returns, so main needs no return after it.
    driver.run();
}
