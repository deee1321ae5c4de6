// The import dialog as a user drives it: a file chosen, its steps, columns, names and the order of
// day and month set, duplicates ticked, the booking and its closing box, a cancel and a failure.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringEncoder>
#include <QTableWidget>
#include <QTest>

#include "data/filesetting.h"
#include "data/settingkeys.h"
#include "datamgmt/dimport.h"
#include "datamgmt/udata.h"
#include "importfixture.h"
#include "modalanswerer.h"

namespace {

// Looks the table up by object name; Qt's findChild returns null when the dialog has none of that
// name.
QTableWidget* table(DImport& dialog, const char* name)
{
    return dialog.findChild<QTableWidget*>(QLatin1String(name));
}

QComboBox* combo(QWidget& parent, const char* name)
{
    return parent.findChild<QComboBox*>(QLatin1String(name));
}

QPushButton* button(QWidget& parent, const char* name)
{
    return parent.findChild<QPushButton*>(QLatin1String(name));
}

// A cell without an item reads as empty text, so checks on cleared cells compare with an empty
// string instead of dereferencing null.
QString previewText(DImport& dialog, int row, int column)
{
    const QTableWidgetItem* item = table(dialog, "twPreview")->item(row, column);
    return item ? item->text() : QString();
}

// Counts the files in the backup folder of the data directory; the tests expect one after a
// booking and none after a cancel.
int backupCount(const ImportFixture& fixture)
{
    return int(QDir(fixture.dataDir() + QStringLiteral("backup")).entryList(QDir::Files).size());
}

} // namespace

// Each test slot builds its own ImportFixture, so every test starts from a fresh book holding only
// the default records.
class TestDImport : public QObject {
    Q_OBJECT

private slots:
    void booksAStatement();
    void cancelChangesNothing();
    void refusedFileIsSaid();
    void columnsChosenAndRemembered();
    void dateOrderAskedFor();
    void duplicateTicked();
    void everyRowBooked_data();
    void everyRowBooked();
    void statementAgainBooksNothing_data();
    void statementAgainBooksNothing();
    void nameMapped();
    void subCategoriesOfTheCategory();
    void failedBookingKeepsTheDialog();
    void largeFileFirstRowsThenAll();
    void dataPageOpensIt();
};

void TestDImport::booksAStatement()
{
    ImportFixture fixture;
    DImport dialog;
    // The file's encoding is detected on opening, so the file info names GB18030, and the default
    // account starts as 我的钱包.
    QVERIFY(dialog.openFile(ImportFixture::fixture(QStringLiteral("bank-gb18030.csv"))));
    QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("lblFileInfo"))->text().contains(QStringLiteral("GB18030")));
    QCOMPARE(combo(dialog, "cbDefaultAccount")->currentText(), QStringLiteral("我的钱包"));
    QTableWidget* preview = table(dialog, "twPreview");
    // In the preview, column 3 holds the date, 4 the kind, 5 the signed amount and 6 the account,
    // as the checks below compare them.
    QCOMPARE(preview->rowCount(), 4);
    QCOMPARE(previewText(dialog, 2, 3), QStringLiteral("2023-03-05"));
    QCOMPARE(previewText(dialog, 2, 4), QStringLiteral("收入"));
    QCOMPARE(previewText(dialog, 2, 5), QStringLiteral("12500.00"));
    QCOMPARE(previewText(dialog, 3, 5), QStringLiteral("-88.00"));
    QCOMPARE(previewText(dialog, 3, 6), QStringLiteral("我的钱包"));
    // Another account typed in: the rows follow once it is complete.
    QComboBox* account = combo(dialog, "cbDefaultAccount");
    account->lineEdit()->setText(QStringLiteral("工资卡"));
    // Typing alone leaves the preview as it was; only editingFinished applies the new account.
    QCOMPARE(previewText(dialog, 3, 6), QStringLiteral("我的钱包"));
    emit account->lineEdit()->editingFinished();
    QCOMPARE(previewText(dialog, 3, 6), QStringLiteral("工资卡"));
    // Picked from the list again (the same item: the index does not change, the text does).
    account->setEditText(QStringLiteral("我的钱包"));
    emit account->activated(account->findText(QStringLiteral("我的钱包")));
    QCOMPARE(previewText(dialog, 3, 6), QStringLiteral("我的钱包"));

    // Next walks through the four steps.
    for (int step = 0; step < 3; ++step)
        button(dialog, "pbNext")->click();
    QVERIFY(!button(dialog, "pbNext")->isEnabled());
    QVERIFY(button(dialog, "pbImport")->isEnabled());

    // The answerer is set up before the click, since the closing box appears during it; its text
    // must start with the count of the four booked rows.
    ModalAnswerer boxes;
    boxes.expect(
        [](QWidget* modal) {
            return ModalAnswerer::titleOf(modal) == QStringLiteral("导入完成")
                && ModalAnswerer::textOf(modal).startsWith(QStringLiteral("已导入 4 条账目。"));
        },
        ModalAnswerer::press(QStringLiteral("确定")), QStringLiteral("the closing box"));
    button(dialog, "pbImport")->click();
    QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), 4);
    // The balance lands on 我的钱包, the account picked last, not on 工资卡, which was only typed in
    // between.
    QCOMPARE(ImportFixture::balance(QStringLiteral("我的钱包")), 11096.5);
    QCOMPARE(backupCount(fixture), 1);
}

void TestDImport::cancelChangesNothing()
{
    ImportFixture fixture;
    // The book file's bytes before the dialog, compared at the end to show that a cancel writes
    // nothing to disk.
    const QByteArray before = fileBytes(fixture.bookPath());
    {
        DImport dialog;
        QVERIFY(dialog.openFile(ImportFixture::fixture(QStringLiteral("accounts.qif"))));
        // showStep(3) jumps straight to the last step without clicking Next.
        dialog.showStep(3);
        button(dialog, "pbCancel")->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), 0);
    // Two accounts is the default records' count, so none of the file's accounts were created.
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_account")), 2);
    QCOMPARE(backupCount(fixture), 0);
    QCOMPARE(fileBytes(fixture.bookPath()), before);
}

void TestDImport::refusedFileIsSaid()
{
    ImportFixture fixture;
    const QString path = fixture.dataDir() + QStringLiteral("empty.csv");
    QVERIFY(writeFile(path, QByteArray()));
    DImport dialog;
    ModalAnswerer boxes;
    // The error box is expected before openFile, because an empty file is refused while it is
    // being opened; openFile then returns false and both buttons stay disabled.
    boxes.expect(QStringLiteral("错误"), QStringLiteral("文件是空的。"), QStringLiteral("确定"));
    QVERIFY(!dialog.openFile(path));
    QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
    QVERIFY(!button(dialog, "pbImport")->isEnabled());
    QVERIFY(!button(dialog, "pbNext")->isEnabled());
}

void TestDImport::columnsChosenAndRemembered()
{
    ImportFixture fixture;
    {
        DImport dialog;
        QVERIFY(dialog.openFile(ImportFixture::fixture(QStringLiteral("quoted.csv"))));
        // Column 12 of the preview shows the title; the quoted field keeps its embedded quotes and
        // the accented letter.
        QCOMPARE(previewText(dialog, 0, 12), QStringLiteral("Caf\u00e9 \"Blue\""));
        // The title column is left out.
        auto* titleRole = qobject_cast<QComboBox*>(table(dialog, "twColumns")->cellWidget(0, 2));
        QVERIFY(titleRole);
        titleRole->setCurrentIndex(titleRole->findData(int(ColumnRole::Skip)));
        // QTRY_COMPARE lets the event loop run until the preview shows the change.
        QTRY_COMPARE(previewText(dialog, 0, 12), QString());
        // The mapping is saved as soon as it changes, as a comma list of roles with '-' for the
        // skipped column.
        QCOMPARE(FileSetting::getInstance()->value(SettingKeys::ImportColumns, QString()).toString(),
            QStringLiteral("date,amount,-,description"));
    }
    // The next time a file of the same header row gets that mapping at once.
    DImport dialog;
    QVERIFY(dialog.openFile(ImportFixture::fixture(QStringLiteral("quoted.csv"))));
    QComboBox* presets = combo(dialog, "cbPreset");
    // The preset "last" is picked by itself because the header row matches the one the mapping was
    // saved for.
    QCOMPARE(presets->currentData().toString(), QStringLiteral("last"));
    QCOMPARE(previewText(dialog, 0, 12), QString());
    QCOMPARE(previewText(dialog, 0, 13), QStringLiteral("two lines: first, then second"));
    // The headings decide again when asked to.
    presets->setCurrentIndex(0);
    QCOMPARE(previewText(dialog, 0, 12), QStringLiteral("Caf\u00e9 \"Blue\""));
    // Another header row keeps to its headings; the last mapping stays one of the presets.
    DImport other;
    QVERIFY(other.openFile(ImportFixture::fixture(QStringLiteral("statement-utf8.csv"))));
    // Empty data means the mapping decided by the headings; findData above 0 shows that "last" is
    // still listed after it.
    QVERIFY(combo(other, "cbPreset")->currentData().toString().isEmpty());
    QVERIFY(combo(other, "cbPreset")->findData(QStringLiteral("last")) > 0);
}

void TestDImport::dateOrderAskedFor()
{
    ImportFixture fixture;
    const QString path = fixture.dataDir() + QStringLiteral("order.csv");
    // 3/4 and 5/6 each read as either day-month or month-day, so the file alone cannot decide the
    // order.
    QVERIFY(writeFile(path, "date,amount,title\n3/4/2023,-1,a\n5/6/2023,-2,b\n"));
    DImport dialog;
    QVERIFY(dialog.openFile(path));
    // Import stays disabled and the file info asks for the order until one is chosen.
    QVERIFY(!button(dialog, "pbImport")->isEnabled());
    QVERIFY(
        dialog.findChild<QLabel*>(QStringLiteral("lblFileInfo"))->text().contains(QStringLiteral("请选择日期顺序")));
    QComboBox* order = combo(dialog, "cbDateOrder");
    order->setCurrentIndex(order->findData(int(ValueParser::DateOrder::DayMonth)));
    QVERIFY(button(dialog, "pbImport")->isEnabled());
    // With DayMonth, 3/4/2023 is day 3 of month 4, shown as 2023-04-03.
    QCOMPARE(previewText(dialog, 0, 3), QStringLiteral("2023-04-03"));
}

void TestDImport::duplicateTicked()
{
    ImportFixture fixture;
    const QString path = fixture.dataDir() + QStringLiteral("twice.csv");
    QVERIFY(writeFile(path, "date,amount,title\n2023-01-05,-4.50,Coffee\n2023-01-05,-4.50,Coffee\n"));
    // The book has one of the two coffees.
    QVERIFY(
        execAll({ QStringLiteral("insert into tbl_bill (id,amount,description,date,month,category_id,"
                                 "sub_category_id,account_id,to_account_id,borrower_id,member_id,title,kind) values "
                                 "('c1',-4.5,'','2023-01-05',202301,'01','01','01','','','','Coffee','expense')") }));
    DImport dialog;
    QVERIFY(dialog.openFile(path));
    QTableWidgetItem* status = table(dialog, "twPreview")->item(0, 0);
    // Only the first file row is marked as a duplicate, unticked, although the second row is
    // identical: the book's single bill matches one file row.
    QCOMPARE(status->text(), QStringLiteral("重复"));
    QCOMPARE(status->checkState(), Qt::Unchecked);
    QCOMPARE(table(dialog, "twPreview")->item(1, 0)->text(), QStringLiteral("新账目"));
    QVERIFY(
        dialog.findChild<QLabel*>(QStringLiteral("lblPreviewInfo"))->text().contains(QStringLiteral("将导入 1 条")));
    // Ticking the duplicate raises the count to import from 1 to 2.
    status->setCheckState(Qt::Checked);
    QVERIFY(
        dialog.findChild<QLabel*>(QStringLiteral("lblPreviewInfo"))->text().contains(QStringLiteral("将导入 2 条")));
    ModalAnswerer boxes;
    boxes.expect(ModalAnswerer::titled(QStringLiteral("导入完成")), ModalAnswerer::press(QStringLiteral("确定")));
    button(dialog, "pbImport")->click();
    QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
    // Three bills: the inserted one plus both rows of the file.
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), 3);
}

void TestDImport::everyRowBooked_data()
{
    // change is "none", "account" (picked in step 3) or "column" (the memo remapped in step 2).
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("change");
    QTest::newRow("250 rows untouched") << 250 << QStringLiteral("none");
    QTest::newRow("250 rows, account picked in step 3") << 250 << QStringLiteral("account");
    QTest::newRow("250 rows, column mapped in step 2") << 250 << QStringLiteral("column");
    QTest::newRow("1000 rows untouched") << 1000 << QStringLiteral("none");
    QTest::newRow("1000 rows, column mapped in step 2") << 1000 << QStringLiteral("column");
}

void TestDImport::everyRowBooked()
{
    QFETCH(int, rows);
    QFETCH(QString, change);
    ImportFixture fixture;
    // A bank statement in GB18030 as a bank writes it; every 25th row is the same purchase twice.
    QString text = QStringLiteral("交易日期,交易金额,对方户名,摘要\r\n");
    qint64 cents = 0;
    for (int i = 0; i < rows; ++i) {
        // When i % 25 == 24 the row reuses the values of row i - 1; for example i = 24 repeats row
        // 23. Yet the count below expects every row to be imported with 0 duplicates, so repeats
        // within one file are booked separately.
        const int n = i % 25 == 24 ? i - 1 : i;
        // Every ninth n is an income of 150000 + n cents, the rest expenses of 100 + (n * 37 %
        // 100000) cents; n = 0 gives +1500.00 and n = 1 gives -1.37.
        const qint64 amount = n % 9 == 0 ? 150000 + n : -(100 + n * 37 % 100000);
        // The exact sum is kept in integer cents so that it can be compared with the book's total
        // without floating-point drift.
        cents += amount;
        // For n = 1 this writes "2023-01-01,-1.37,商户1,第1笔消费"; the date moves one day every four
        // rows, and the payee names repeat every 40 rows.
        text += QStringLiteral("%1,%2%3.%4,商户%5,第%6笔消费\r\n")
                    .arg(QDate(2023, 1, 1).addDays(n / 4).toString(Qt::ISODate),
                        amount < 0 ? QStringLiteral("-") : QString())
                    .arg(std::abs(amount) / 100)
                    .arg(std::abs(amount) % 100, 2, 10, QLatin1Char('0'))
                    .arg(n % 40)
                    .arg(n);
    }
    QStringEncoder gb18030("GB18030");
    QVERIFY(gb18030.isValid());
    const QString path = fixture.dataDir() + QStringLiteral("statement.csv");
    QVERIFY(writeFile(path, gb18030.encode(text)));
    const QString counted
        = QStringLiteral("共 %1 行：将导入 %1 条，重复 0 条（勾选后也导入），无法读取 0 条。").arg(rows);

    {
        DImport dialog;
        const QLabel* fileInfo = dialog.findChild<QLabel*>(QStringLiteral("lblFileInfo"));
        const QLabel* previewInfo = dialog.findChild<QLabel*>(QStringLiteral("lblPreviewInfo"));
        QVERIFY(dialog.openFile(path));
        QVERIFY(fileInfo->text().contains(QStringLiteral("GB18030")));
        // Import is enabled only once the whole file has been checked, so the test waits for it
        // instead of checking at once.
        QTRY_VERIFY(button(dialog, "pbImport")->isEnabled());
        QVERIFY2(fileInfo->text().contains(QStringLiteral("共 %1 行").arg(rows)), qPrintable(fileInfo->text()));
        QString account = QStringLiteral("我的钱包");
        button(dialog, "pbNext")->click();
        if (change == QLatin1String("column")) {
            // The memo becomes the title, in place of the payee.
            auto* memo = qobject_cast<QComboBox*>(table(dialog, "twColumns")->cellWidget(0, 3));
            QVERIFY(memo);
            QCOMPARE(memo->currentData().toInt(), int(ColumnRole::Description));
            memo->setCurrentIndex(memo->findData(int(ColumnRole::Title)));
            // The wait ends only when the preview shows the memo as the title and Import is
            // enabled again after the remapping.
            QTRY_VERIFY(
                previewText(dialog, 0, 12) == QStringLiteral("第0笔消费") && button(dialog, "pbImport")->isEnabled());
        }
        button(dialog, "pbNext")->click();
        if (change == QLatin1String("account")) {
            QComboBox* accounts = combo(dialog, "cbDefaultAccount");
            account = QStringLiteral("我的银行卡");
            accounts->setCurrentIndex(accounts->findText(account));
            // The preview's account column follows the pick before booking is allowed again.
            QTRY_VERIFY(previewText(dialog, 0, 6) == account && button(dialog, "pbImport")->isEnabled());
        }
        button(dialog, "pbNext")->click();
        QVERIFY2(previewInfo->text().startsWith(counted), qPrintable(previewInfo->text()));
        // The preview shows at most 100 rows, while the counts in the label cover all of them.
        QCOMPARE(table(dialog, "twPreview")->rowCount(), std::min(rows, 100));

        ModalAnswerer boxes;
        boxes.expect(
            [rows](QWidget* modal) {
                return ModalAnswerer::textOf(modal).startsWith(QStringLiteral("已导入 %1 条账目。").arg(rows));
            },
            ModalAnswerer::press(QStringLiteral("确定")), QStringLiteral("the closing box"));
        button(dialog, "pbImport")->click();
        QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
        QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), rows);
        // The book's total, rounded to cents, must equal the generated sum exactly.
        QCOMPARE(qRound64(scalar(QStringLiteral("select total(amount) from tbl_bill")).toDouble() * 100), cents);
        QCOMPARE(scalar(QStringLiteral("select count(*) from tbl_bill b join tbl_account a on a.id=b.account_id "
                                       "where a.name='%1'")
                            .arg(account))
                     .toInt(),
            rows);
        // With the column remapped, the memo texts land in title instead of description.
        const QString memoColumn
            = change == QLatin1String("column") ? QStringLiteral("title") : QStringLiteral("description");
        QCOMPARE(
            scalar(QStringLiteral("select count(*) from tbl_bill where %1 like '第%笔消费'").arg(memoColumn)).toInt(),
            rows);
    }

    // The same file again (on the same account) books nothing.
    DImport again;
    QVERIFY(again.openFile(path));
    // The account is picked again so that the rows are checked against the same account as the
    // first booking.
    if (change == QLatin1String("account")) {
        QComboBox* accounts = combo(again, "cbDefaultAccount");
        accounts->setCurrentIndex(accounts->findText(QStringLiteral("我的银行卡")));
    }
    QTRY_VERIFY(again.findChild<QLabel*>(QStringLiteral("lblPreviewInfo"))
                    ->text()
                    .startsWith(QStringLiteral("共 %1 行：将导入 0 条，重复 %1 条").arg(rows)));
    QVERIFY(!button(again, "pbImport")->isEnabled());
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), rows);
}

void TestDImport::statementAgainBooksNothing_data()
{
    QTest::addColumn<QByteArray>("statement");
    // A statement of another account, or of another kind: it is not given the first one's account.
    QTest::addColumn<QByteArray>("other");
    // Three rows in the split layout; their net is -35.50 + 1000.00 - 88.00 = 876.50, the balance
    // later expected on 工资卡.
    const QByteArray rows = "20240105,093000,,35.50,964.50,午饭,某餐厅\n20240106,100000,1000.00,,1964.50,转入,某人\n"
                            "20240107,120000,,88.00,1876.50,超市,某超市\n";
    const QByteArray header = "交易日期,交易时间,收入金额,支出金额,余额,摘要,对方户名\n";
    // The other file differs from the first only in the account number's last four digits, 9999
    // instead of 1234.
    QTest::newRow("by the account number in its notes") << "交易明细\n账号：6222 **** **** 1234\n户名：测试用户\n"
            + header + rows << "交易明细\n账号：6222 **** **** 9999\n户名：测试用户\n" + header + rows;
    // Here the statement has no notes at all, and the other file is in the signed layout with a
    // single row.
    QTest::newRow("by the file's kind") << header + rows
                                        << QByteArray("记账日期,交易金额,交易摘要\n20240105,-35.50,午饭\n");
}

void TestDImport::statementAgainBooksNothing()
{
    QFETCH(QByteArray, statement);
    QFETCH(QByteArray, other);
    ImportFixture fixture;
    const QString path = fixture.dataDir() + QStringLiteral("statement.csv");
    const QString otherPath = fixture.dataDir() + QStringLiteral("other.csv");
    QVERIFY(writeFile(path, statement));
    QVERIFY(writeFile(otherPath, other));
    {
        // The first time the statement's account is chosen in step 3.
        DImport dialog;
        QVERIFY(dialog.openFile(path));
        QComboBox* account = combo(dialog, "cbDefaultAccount");
        // Nothing is remembered yet, so the default account is offered.
        QCOMPARE(account->currentText(), QStringLiteral("我的钱包"));
        account->lineEdit()->setText(QStringLiteral("工资卡"));
        emit account->lineEdit()->editingFinished();
        QCOMPARE(previewText(dialog, 0, 6), QStringLiteral("工资卡"));
        ModalAnswerer boxes;
        boxes.expect(ModalAnswerer::titled(QStringLiteral("导入完成")), ModalAnswerer::press(QStringLiteral("确定")));
        button(dialog, "pbImport")->click();
        QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
    }
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), 3);
    QCOMPARE(ImportFixture::balance(QStringLiteral("工资卡")), 876.5);

    // The same statement again: step 3 offers that account, and nothing is booked.
    {
        DImport again;
        QVERIFY(again.openFile(path));
        // For the same statement the account chosen last time is offered, and its label says so
        // with 上次.
        QCOMPARE(combo(again, "cbDefaultAccount")->currentText(), QStringLiteral("工资卡"));
        QVERIFY(again.findChild<QLabel*>(QStringLiteral("lblDefaultAccount"))->text().contains(QStringLiteral("上次")));
        QCOMPARE(previewText(again, 0, 6), QStringLiteral("工资卡"));
        QTRY_VERIFY(again.findChild<QLabel*>(QStringLiteral("lblPreviewInfo"))
                        ->text()
                        .startsWith(QStringLiteral("共 3 行：将导入 0 条，重复 3 条")));
        // With every row a duplicate, there is nothing to book and Import stays disabled.
        QVERIFY(!button(again, "pbImport")->isEnabled());
    }
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), 3);

    // Another account's statement, or a file of another kind, is not given it.
    DImport another;
    QVERIFY(another.openFile(otherPath));
    // The other file falls back to the default account, and its label does not mention the last
    // time.
    QCOMPARE(combo(another, "cbDefaultAccount")->currentText(), QStringLiteral("我的钱包"));
    QVERIFY(!another.findChild<QLabel*>(QStringLiteral("lblDefaultAccount"))->text().contains(QStringLiteral("上次")));
}

void TestDImport::nameMapped()
{
    ImportFixture fixture;
    DImport dialog;
    QVERIFY(dialog.openFile(ImportFixture::fixture(QStringLiteral("statement-utf8.csv"))));
    QTableWidget* names = table(dialog, "twNames");
    int bank = -1;
    // In twNames, column 1 holds the name, column 2 how many rows use it, and column 3 the box of
    // actions.
    for (int row = 0; row < names->rowCount(); ++row) {
        if (names->item(row, 1)->text() == QStringLiteral("招商银行"))
            bank = row;
    }
    QVERIFY(bank >= 0);
    QCOMPARE(names->item(bank, 2)->text(), QStringLiteral("3"));
    auto* action = qobject_cast<QComboBox*>(names->cellWidget(bank, 3));
    QCOMPARE(action->currentText(), QStringLiteral("新建"));
    // Mapping the name to an existing account instead of creating it moves its rows onto that
    // account.
    action->setCurrentIndex(action->findText(QStringLiteral("对应到：我的银行卡")));
    QTRY_COMPARE(previewText(dialog, 0, 6), QStringLiteral("我的银行卡"));
    ModalAnswerer boxes;
    boxes.expect(ModalAnswerer::titled(QStringLiteral("导入完成")), ModalAnswerer::press(QStringLiteral("确定")));
    button(dialog, "pbImport")->click();
    QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
    // The three rows land on account '02', and no account named 招商银行 is created.
    QCOMPARE(scalar(QStringLiteral("select count(*) from tbl_bill where account_id='02'")).toInt(), 3);
    QCOMPARE(scalar(QStringLiteral("select count(*) from tbl_account where name='招商银行'")).toInt(), 0);
}

void TestDImport::subCategoriesOfTheCategory()
{
    ImportFixture fixture;
    const QString path = fixture.dataDir() + QStringLiteral("pets.csv");
    QVERIFY(
        writeFile(path, "date,amount,category,title\n2024-05-06,-300,日常居家/物业费,a\n2024-05-07,-30,宠物/猫粮,b\n"));
    DImport dialog;
    QVERIFY(dialog.openFile(path));
    QTableWidget* names = table(dialog, "twNames");
    // The choices of the name shown as text in the table of names, or none when it is not listed.
    const auto choices = [names](const QString& text) {
        QStringList items;
        for (int row = 0; row < names->rowCount(); ++row) {
            if (names->item(row, 1)->text() != text)
                continue;
            auto* box = qobject_cast<QComboBox*>(names->cellWidget(row, 3));
            for (int item = 0; item < box->count(); ++item)
                items << box->itemText(item);
        }
        return items;
    };
    // The choices offered for a sub-category under 日常居家: create it, or map it to one of that
    // category's sub-categories.
    const QStringList household { "新建", "对应到：日常用品", "对应到：水电煤气" };
    // A new sub-category of one of the book's categories is offered that category's, one of a new
    // category none.
    QCOMPARE(choices(QStringLiteral("日常居家 - 物业费")), household);
    QCOMPARE(choices(QStringLiteral("宠物 - 猫粮")), QStringList { "新建" });
    // Its category mapped to one of the book's, it is offered that one's.
    for (int row = 0; row < names->rowCount(); ++row) {
        if (names->item(row, 1)->text() == QStringLiteral("宠物")) {
            auto* box = qobject_cast<QComboBox*>(names->cellWidget(row, 3));
            // Mapping 宠物 onto 日常居家 renames the cat-food row to 日常居家 - 猫粮 and gives it 日常居家's
            // choices.
            box->setCurrentIndex(box->findText(QStringLiteral("对应到：日常居家")));
        }
    }
    QTRY_COMPARE(choices(QStringLiteral("日常居家 - 猫粮")), household);
}

void TestDImport::failedBookingKeepsTheDialog()
{
    ImportFixture fixture;
    DImport dialog;
    QVERIFY(dialog.openFile(ImportFixture::fixture(QStringLiteral("accounts.qif"))));
    // A temporary trigger aborts the insert of the bill titled Cinema, so the booking fails on
    // that row.
    QVERIFY(execAll({ QStringLiteral("create temp trigger refuse before insert on tbl_bill when new.title='Cinema' "
                                     "begin select raise(abort, 'refused'); end") }));
    ModalAnswerer boxes;
    boxes.expect(
        [](QWidget* modal) {
            return ModalAnswerer::titleOf(modal) == QStringLiteral("错误")
                && ModalAnswerer::textOf(modal).startsWith(QStringLiteral("导入失败，账本没有改变。"));
        },
        ModalAnswerer::press(QStringLiteral("确定")), QStringLiteral("the failure box"));
    button(dialog, "pbImport")->click();
    QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
    // The result stays 0 (Rejected's value), and the counts show that nothing was kept, accounts
    // included.
    QCOMPARE(dialog.result(), 0);
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_bill")), 0);
    QCOMPARE(ImportFixture::count(QStringLiteral("tbl_account")), 2);
}

void TestDImport::largeFileFirstRowsThenAll()
{
    ImportFixture fixture;
    QByteArray text = "date,amount,title\n";
    // 300 readable rows with amounts -1 to -300 and days cycling from 01 to 28.
    for (int i = 0; i < 300; ++i)
        text += QStringLiteral("2023-01-%1,-%2,row %2\n").arg(1 + i % 28, 2, 10, QLatin1Char('0')).arg(i + 1).toUtf8();
    // The last row tells that the file's other dates are not what they seem: it is unreadable.
    text += "2023-02-30,-1,late\n";
    const QString path = fixture.dataDir() + QStringLiteral("large.csv");
    QVERIFY(writeFile(path, text));
    DImport dialog;
    QVERIFY(dialog.openFile(path));
    // The first rows show at once; booking waits for the whole file.
    QCOMPARE(table(dialog, "twPreview")->rowCount(), 100);
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("lblPreviewInfo"))->text(), QStringLiteral("正在检查全部账目……"));
    QVERIFY(!button(dialog, "pbImport")->isEnabled());
    QTRY_VERIFY(button(dialog, "pbImport")->isEnabled());
    QVERIFY2(dialog.findChild<QLabel*>(QStringLiteral("lblPreviewInfo"))
                 ->text()
                 .startsWith(QStringLiteral("共 301 行：将导入 300 条，重复 0 条（勾选后也导入），无法读取 1 条。")),
        qPrintable(dialog.findChild<QLabel*>(QStringLiteral("lblPreviewInfo"))->text()));
    // The preview stays at 100 rows after the check, while the label counts all 301, one of them
    // unreadable.
    QCOMPARE(table(dialog, "twPreview")->rowCount(), 100);
}

void TestDImport::dataPageOpensIt()
{
    ImportFixture fixture;
    UData page;
    QPushButton* open = button(page, "pbImport");
    QVERIFY(open);
    QCOMPARE(open->text(), QStringLiteral("导入CSV/QIF文件"));
    ModalAnswerer boxes;
    // The button is expected to open a DImport modal, which the answerer closes.
    boxes.expect(ModalAnswerer::ofClass("DImport"), ModalAnswerer::closeStrip(), QStringLiteral("the import dialog"));
    open->click();
    QVERIFY2(boxes.answeredAll(), qPrintable(boxes.report()));
}

QTEST_MAIN(TestDImport)
#include "tst_dimport.moc"
