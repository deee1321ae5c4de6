// The program and the service each have their own writer and reader of the change set's JSON. These
// tests hold them to one wire format: a row the program's form writer sends is what the service's
// reader stores, and what the service's reply writer sends back is what the program's reader hands
// on, cell for cell, for texts that could break the JSON, the form or the encoding.
#include <QBuffer>
#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

#include "engine/changesetreader.h"
#include "engine/formwriter.h"
#include "protocol/syncprotocol.h"
#include "serviceserver/formbody.h"
#include "servicestore/servicestore.h"
#include "storereply.h"

namespace {

namespace Field = SyncProtocol::Field;
namespace Key = SyncProtocol::Key;

// The rows of each table the program's reader hands on, by table name.
class Collector : public ChangeSetReader::Consumer {
public:
    bool beginTable(const QString& name, const QStringList& sent) override
    {
        table = name;
        columns[name] = sent;
        return true;
    }
    bool row(const QStringList& cells) override
    {
        rows[table].append(cells);
        return true;
    }
    bool deletion(const QStringList& cells) override
    {
        deletions[table].append(cells);
        return true;
    }
    bool endTable() override { return true; }

    QString table;
    QHash<QString, QStringList> columns;
    QHash<QString, QList<QStringList>> rows;
    QHash<QString, QList<QStringList>> deletions;
};

// The form the program posts: the account's fields, then the change set with one table of rows and
// one deletion, written the way a synchronisation run writes it.
QByteArray uploadForm(
    const QString& table, const QStringList& columns, const QList<QStringList>& rows, const QStringList& deletion)
{
    QBuffer device;
    device.open(QIODevice::WriteOnly);
    FormWriter writer(&device);
    writer.fields({ { Field::Username, QStringLiteral("ann") }, { Field::Password, QStringLiteral("pw") } });
    writer.startField(Field::Data);
    writer.json("[{");
    writer.key(Key::DeleteColumns);
    writer.json(R"(["id","version"],)");
    writer.key(Key::DeleteData);
    writer.json("[");
    writer.value(deletion);
    writer.json("],");
    writer.key(Key::TableName);
    writer.value(table);
    writer.json(",");
    writer.key(Key::UpdateColumns);
    writer.value(columns);
    writer.json(",");
    writer.key(Key::UpdateData);
    writer.json("[");
    for (qsizetype i = 0; i < rows.size(); ++i) {
        writer.json(i == 0 ? "" : ",");
        writer.value(rows.at(i));
    }
    writer.json("]}]");
    if (!writer.finish())
        return QByteArray();
    return device.data();
}

} // namespace

class TestWireAgreement : public QObject {
    Q_OBJECT

private slots:
    void cellsSurviveTheRoundTrip_data();
    void cellsSurviveTheRoundTrip();
};

void TestWireAgreement::cellsSurviveTheRoundTrip_data()
{
    QTest::addColumn<QString>("text");

    QString controls;
    for (char16_t c = 1; c < 0x20; ++c)
        controls.append(QChar(c));
    QTest::newRow("empty (a NULL cell)") << QString();
    QTest::newRow("form separators") << QStringLiteral("a&b=c+d%20e%zz?#");
    QTest::newRow("JSON quotes and backslashes") << QStringLiteral("\"\\\"\\\\\"/\\u0041");
    QTest::newRow("control characters") << controls;
    QTest::newRow("NUL inside") << QString::fromUtf16(u"a\u0000b", 3);
    QTest::newRow("line and paragraph separators") << QString::fromUtf8("前\u2028中\u2029后");
    QTest::newRow("CJK and beyond the basic plane") << QString::fromUtf8("午餐 ¥12 😀 家👨‍👩‍👧 𠀀");
    QTest::newRow("numbers as texts") << QStringLiteral("-1.5e-7 1e300 -9223372036854775807 0.30000000000000004");
    QTest::newRow("JSON inside") << QStringLiteral(R"(],"table_name":"bill","update_data":[[)");
    QTest::newRow("200,000 characters") << QString::fromUtf8("长\"&+\n").repeated(40000);
}

void TestWireAgreement::cellsSurviveTheRoundTrip()
{
    QFETCH(QString, text);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    ServiceStore store;
    QString error;
    QVERIFY2(store.open(folder.filePath("service.db"), &error), qPrintable(error));
    QVERIFY2(store.addUser("ann", "pw", &error), qPrintable(error));
    qint64 account = 0;
    QVERIFY(!store.authenticate("ann", "pw", &account).isEmpty());

    // Every text column of the row holds the text; the id and the version stay plain.
    const QString table = QStringLiteral("member");
    const QStringList columns = SyncProtocol::columns(table);
    QVERIFY(columns.size() >= 3);
    const QString version = QStringLiteral("2020-01-01 00:00:00");
    QStringList row { QStringLiteral("m1") };
    for (qsizetype i = 1; i + 1 < columns.size(); ++i)
        row << (i % 2 ? text : text + text);
    row << version;
    const QStringList deletion { QStringLiteral("m2"), version };

    const QByteArray body = uploadForm(table, columns, { row }, deletion);
    QVERIFY(!body.isEmpty());
    // The service's side: the form's fields as its server finds them, the change set as its store
    // reads it.
    const FormBody form(body, { Field::Username.latin1(), Field::Password.latin1(), Field::Data.latin1() });
    QCOMPARE(form.text(Field::Username.latin1(), 4096), QStringLiteral("ann"));
    QCOMPARE(form.text(Field::Password.latin1(), 4096), QStringLiteral("pw"));
    const QByteArray changeSet = form.bytes(form.find(Field::Data.latin1()));
    const QString now = QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd hh:mm:ss");
    QByteArray reply;
    ServiceStore::Failure failure;
    QVERIFY2(
        synchroniseInto(store, account, QString(SyncProtocol::NeverSynchronised), now, changeSet, &reply, &failure),
        qPrintable(failure.message));

    // A device that never ran gets the row and the deletion back through the program's reader.
    QVERIFY(synchroniseInto(store, account, QString(SyncProtocol::NeverSynchronised), now, "[]", &reply, &failure));
    QBuffer device(&reply);
    QVERIFY(device.open(QIODevice::ReadOnly));
    Collector received;
    QCOMPARE(ChangeSetReader::read(&device, &received), ChangeSetReader::Outcome::Read);
    QCOMPARE(received.columns.value(table), columns);
    QCOMPARE(received.rows.value(table).size(), 1);
    const QStringList cells = received.rows.value(table).constFirst();
    QCOMPARE(cells.size(), row.size());
    for (qsizetype i = 0; i < row.size(); ++i)
        QVERIFY2(cells.at(i) == row.at(i), qPrintable(QStringLiteral("cell %1 of %2").arg(i).arg(columns.at(i))));
    QCOMPARE(received.deletions.value(table), QList<QStringList> { deletion });
}

QTEST_GUILESS_MAIN(TestWireAgreement)
#include "tst_wireagreement.moc"
