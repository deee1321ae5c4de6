// The bills an import books are bills the program can work with: the bill list names their records,
// and each opens in the bill dialog and saves as it is. Files of every way of giving a category (one
// level, two, none, one level mapped to another sub-category) and the transfers, loans and refunds
// they bring.
#include <QPushButton>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

#include "bills/dbill.h"
#include "bills/mbillmodel.h"
#include "data/mbill.h"
#include "data/mmember.h"
#include "importfixture.h"
#include "modalanswerer.h"

namespace {

const QString Missing = QStringLiteral("出错啦~~~");

// The stored columns of the bill with id, by name (the version the synchronisation stamps aside).
QVariantMap storedBill(const QString& id)
{
    QSqlQuery query;
    query.prepare(QStringLiteral("select amount, description, date, month, category_id, sub_category_id, account_id, "
                                 "to_account_id, borrower_id, member_id, title, kind from tbl_bill where id=?"));
    query.addBindValue(id);
    QVariantMap row;
    if (query.exec() && query.next()) {
        for (int i = 0; i < query.record().count(); ++i)
            row.insert(query.record().fieldName(i), query.value(i));
    }
    return row;
}

QStringList billIds()
{
    QStringList ids;
    QSqlQuery query(QStringLiteral("select id from tbl_bill order by date, rowid"));
    while (query.next())
        ids << query.value(0).toString();
    return ids;
}

// The bill record the bill list would hand to the dialog.
MBill* listedBill(const QString& id)
{
    for (MBill* bill : *MBill::get(QStringLiteral(" 1=1 "))) {
        if (bill->getId() == id)
            return bill;
    }
    return nullptr;
}

// Every text the bill list shows for its bills (the cells and the tooltips), with the bill's title.
QStringList listTexts()
{
    MBillModel model;
    model.setPageSize(10000);
    model.setCondition(QStringLiteral(" 1=1 "));
    QStringList texts;
    for (int day = 0; day < model.rowCount(); ++day) {
        const QModelIndex dayIndex = model.index(day, 0);
        for (int row = 0; row < model.rowCount(dayIndex); ++row) {
            QStringList cells;
            for (int column = 0; column < MBillModel::ColumnCount; ++column) {
                const QModelIndex cell = model.index(row, column, dayIndex);
                cells << model.data(cell).toString() << model.data(cell, Qt::ToolTipRole).toString();
            }
            texts << cells.join(QLatin1Char('|'));
        }
    }
    return texts;
}

} // namespace

class TestImportedBills : public QObject {
    Q_OBJECT

private slots:
    void openAndSaveAsBooked_data();
    void openAndSaveAsBooked();
};

void TestImportedBills::openAndSaveAsBooked_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("account");
    // A sub-category of the file's own name mapped to another of its category's: "name>book's name".
    QTest::addColumn<QString>("mapping");
    // Whether the book keeps its members (the default records' "自己" and "家人") or has none.
    QTest::addColumn<bool>("members");

    // This program's own export: a category alone, both levels, none, a member, a transfer, a loan.
    const QByteArray own = "日期,类型,金额,账户,转入账户,大类别,小类别,成员,标题,说明,借款人\n"
                           "2024-05-01,支出,-12.50,支付宝,,餐饮美食,,,面馆,牛肉面,\n"
                           "2024-05-02,支出,-300.00,工资卡,,日常居家,物业费,,物业,,\n"
                           "2024-05-03,支出,-20.00,我的钱包,,餐饮食品,早中晚餐,家人,早饭,,\n"
                           "2024-05-04,支出,-8.00,我的钱包,,,,,便利店,,\n"
                           "2024-05-05,收入,5000.00,工资卡,,,,,工资,,\n"
                           "2024-05-06,支出,-15.00,工资卡,,交通出行,,,地铁,,\n"
                           "2024-05-07,转账,-200.00,工资卡,支付宝,,,,充值,,\n"
                           "2024-05-08,借出,-100.00,我的钱包,,,,,,,老张\n"
                           "2024-05-09,收入,30.00,支付宝,,红包,,自己,红包,,\n";
    QTest::newRow("one level, two, none, a transfer, a loan") << QString() << own << QString() << QString() << true;
    QTest::newRow("one level mapped to another sub-category")
        << QString() << own << QString() << QStringLiteral("交通出行>公交车") << true;
    // The members the file names are the book's only ones: the first made is the dialog's first.
    QTest::newRow("a book without members, the file naming two") << QString() << own << QString() << QString() << false;
    QTest::newRow("Alipay's record: its category alone, refunds")
        << QStringLiteral("alipay-record.csv") << QByteArray() << QStringLiteral("支付宝") << QString() << true;
    QTest::newRow("WeChat Pay's bill: no category")
        << QStringLiteral("wechat-bill.csv") << QByteArray() << QStringLiteral("零钱") << QString() << true;
    QTest::newRow("WeChat Pay's bill, a book without members")
        << QStringLiteral("wechat-bill.csv") << QByteArray() << QStringLiteral("零钱") << QString() << false;
    QTest::newRow("bank statement: no category")
        << QStringLiteral("bank-split.csv") << QByteArray() << QStringLiteral("工资卡") << QString() << true;
    QTest::newRow("QIF: categories, splits, a transfer")
        << QStringLiteral("accounts.qif") << QByteArray() << QString() << QString() << true;
}

void TestImportedBills::openAndSaveAsBooked()
{
    QFETCH(QString, fixture);
    QFETCH(QByteArray, text);
    QFETCH(QString, account);
    QFETCH(QString, mapping);
    QFETCH(bool, members);
    ImportFixture import;
    QVERIFY(import.isReady());
    if (!members) {
        QSqlQuery query;
        QVERIFY(query.exec(QStringLiteral("delete from tbl_member")));
        MMember::clearCache();
    }
    const QString path
        = fixture.isEmpty() ? import.dataDir() + QStringLiteral("own.csv") : ImportFixture::fixture(fixture);
    if (fixture.isEmpty())
        QVERIFY(writeFile(path, text));
    ImportSource::Settings settings;
    settings.defaultAccount = account;
    QVERIFY2(import.read(path, settings), qPrintable(import.error));
    if (!mapping.isEmpty()) {
        // Step 3's choice: the sub-category of the category's own name is one the category has.
        const QString name = mapping.section(QLatin1Char('>'), 0, 0);
        const QString target = mapping.section(QLatin1Char('>'), 1);
        int mapped = 0;
        for (int i = 0; i < import.plan->missingNames().size(); ++i) {
            const ImportPlan::Name& missing = import.plan->missingNames().at(i).name;
            if (missing.type != ImportPlan::NameType::SubCategory || missing.name != name)
                continue;
            for (const auto& candidate : import.plan->candidates(missing)) {
                if (candidate.first == target) {
                    import.plan->mapName(i, candidate.second);
                    ++mapped;
                }
            }
        }
        QCOMPARE(mapped, 1);
    }
    ImportPlan::Summary summary;
    QVERIFY2(import.book(&summary), qPrintable(import.error));
    QVERIFY(summary.booked > 0);
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), summary.booked);
    if (!mapping.isEmpty()) {
        QCOMPARE(scalar(QStringLiteral("select s.name from tbl_bill b join tbl_sub_category s on "
                                       "s.id=b.sub_category_id where b.title='地铁'"))
                     .toString(),
            mapping.section(QLatin1Char('>'), 1));
    }

    // Every expense and income has a category of its kind and a sub-category of that category.
    QCOMPARE(scalar(QStringLiteral("select count(*) from tbl_bill b where b.kind in ('expense','income') and not "
                                   "exists (select 1 from tbl_sub_category s join tbl_category c on "
                                   "c.id=s.category_id where s.id=b.sub_category_id and c.id=b.category_id and "
                                   "c.kind=b.kind)"))
                 .toInt(),
        0);

    // The bill list names every record the bills refer to.
    const QStringList texts = listTexts();
    QCOMPARE(texts.size(), summary.booked);
    for (const QString& line : texts)
        QVERIFY2(!line.contains(Missing), qPrintable(line));

    // Each bill opens in the dialog without a prompt and is saved by its OK as it is, its member
    // included: one the file names none of has the member list's first, as the dialog gives it.
    for (const QString& id : billIds()) {
        const QVariantMap expected = storedBill(id);
        MBill* bill = listedBill(id);
        QVERIFY(bill);
        ModalAnswerer boxes;
        DBill dialog(bill, nullptr);
        dialog.findChild<QPushButton*>(QStringLiteral("pbOk"))->click();
        QVERIFY2(boxes.answeredAll(), qPrintable(id + QLatin1Char(' ') + boxes.report()));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(storedBill(id), expected);
    }
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), summary.booked);
}

QTEST_MAIN(TestImportedBills)
#include "tst_importedbills.moc"
