/*
 * Drives a WBillList bill page through its own widgets against a fresh test book and checks what
 * the page, its MBillModel and the stored settings show afterwards. init() gives each test
 * function a new TestEnv and TestBook, and most tests then load the fixture's standard bills. The
 * helpers in the anonymous namespace reach the page's children by object name and act as a user
 * would: choosing combo items, typing and clicking search, clicking tree cells. Results are read
 * back from the SQL condition the page builds, the bills the model holds, the paging widgets, the
 * column-width setting and a status bar. Changes made through MBill, MAccount and MCategory, or a
 * cleared record cache, must reach the page without any call on it.
 */
#include <QComboBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTreeView>
#include <memory>

#include "billlistfixture.h"
#include "bills/mbillmodel.h"
#include "bills/wbilllist.h"
#include "data/filesetting.h"
#include "data/maccount.h"
#include "data/mbill.h"
#include "data/mcategory.h"
#include "data/settingkeys.h"
#include "shell/ustatusbar.h"
#include "testenv.h"

namespace {

// Searches every descendant of the page by object name. A missing name stops the whole run through
// qFatal, so a widget renamed in the form shows up as "no <name>" rather than as a null
// dereference later on.
template <typename T> T* child(const QWidget& page, const char* name)
{
    T* widget = page.findChild<T*>(QLatin1String(name));
    if (!widget)
        qFatal("no %s", name);
    return widget;
}

// The bill tree is the child "tvBillList"; every check on rows, spans, column widths and clicks
// goes through it.
QTreeView* tree(const WBillList& page)
{
    return child<QTreeView>(page, "tvBillList");
}

// Null if the tree's model is not an MBillModel. Callers dereference the result unchecked, even on
// pages never bound, so every page must already carry its model once it is constructed.
MBillModel* model(const WBillList& page)
{
    return dynamic_cast<MBillModel*>(tree(page)->model());
}

// Picks the item with this data, at any level of the combo's list, as the user would: the combo's
// reaction runs.
void choose(QComboBox* box, const QVariant& data)
{
    const QModelIndexList found
        = box->model()->match(box->model()->index(0, 0), Qt::UserRole, data, 1, Qt::MatchExactly | Qt::MatchRecursive);
    // The match looks under Qt::UserRole, where each item keeps its filter value, and takes only
    // the first hit. A failed match records the failure and returns from this helper only.
    QVERIFY2(!found.isEmpty(), qPrintable(data.toString()));
    // setCurrentIndex takes a row under the combo's root index, so the root is moved to the
    // match's parent first. For a sub-category, row N then means the N-th child of its category,
    // not the N-th top item.
    box->setRootModelIndex(found.first().parent());
    box->setCurrentIndex(found.first().row());
    // Putting the root back at the top makes the popup and later lookups start from the first
    // level again, while the chosen item stays current.
    box->setRootModelIndex(QModelIndex());
}

void choose(const WBillList& page, const char* combo, const QVariant& data)
{
    choose(child<QComboBox>(page, combo), data);
}

void search(const WBillList& page, const QString& text)
{
    // The text is set first, and only the button click applies it. Setting a non-empty text alone
    // does not reload the model.
    child<QLineEdit>(page, "leSeacrh")->setText(text);
    child<QPushButton>(page, "pbSearch")->click();
}

// Every bill of the filter, all pages, by description, sorted.
QStringList listed(const WBillList& page)
{
    QStringList descriptions;
    // getBillList() holds every bill of the current condition, not just the rows of the page on
    // screen, so these checks do not depend on the page size.
    for (const MBill* bill : *model(page)->getBillList())
        descriptions << bill->getDescription();
    // Sorting frees the result from the model's own order, so it can be compared with sorted
    // literals such as allStandardBills().
    descriptions.sort();
    return descriptions;
}

void clickOn(QTreeView* view, const QModelIndex& index)
{
    // A tree view takes mouse input on its viewport, so the click goes there, at the centre of the
    // cell. The index must be visible, or its rectangle is empty.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
}

QStringList allStandardBills()
{
    // The descriptions that addStandardBills() gives, already sorted so that they equal listed()
    // on a page with no filter.
    return { "b1", "e1", "e2", "i1", "l1", "t1" };
}

// Filled by collectSlotWarnings while slotsBindByName has the handler installed. It lives for the
// whole run, so it is cleared before each use.
QStringList messages;

void collectSlotWarnings(QtMsgType, const QMessageLogContext&, const QString& message)
{
    // Only messages about connectSlotsByName are kept. Everything else logged while this handler
    // is installed is dropped, not passed on to the previous handler.
    if (message.contains("connectSlotsByName"))
        messages << message;
}

} // namespace

// QTest runs each private slot as a test function, calling init() before and cleanup() after every
// function and every data row. Each one therefore starts from a new environment and book.
class TestWBillList : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void slotsBindByName();
    void conditionTexts_data();
    void conditionTexts();
    void filtersSelectTheirBills_data();
    void filtersSelectTheirBills();
    void quotedIdsMatchOnlyThemselves_data();
    void quotedIdsMatchOnlyThemselves();
    void searchFindsTheTextLiterally_data();
    void searchFindsTheTextLiterally();
    void filtersResetEachOther_data();
    void filtersResetEachOther();
    void firstItemDropsTheFilter_data();
    void firstItemDropsTheFilter();
    void searchBoxShowsTheSearchInForce();
    void refillsKeepTheChoiceInForce();
    void goneChoicesDropTheirFilter();
    void categoryPopupPicksAnyLevel();
    void memberFilterFollowsTheSetting_data();
    void memberFilterFollowsTheSetting();
    void pagingButtonsAndJumpBox();
    void pageSizeFollowsTheTreeHeight_data();
    void pageSizeFollowsTheTreeHeight();
    void pageSizeKeptWhenShownAfterAResizeWhileHidden_data();
    void pageSizeKeptWhenShownAfterAResizeWhileHidden();
    void storedColumnWidths_data();
    void storedColumnWidths();
    void resizingAColumnStoresAllWidths();
    void closingThePageStoresNoWidths();
    void filterCombosAreAsWideAsTheirChoice();
    void dayRowsSpanTheRow();
    void reloadsOnceOnEveryBillChangeShownOrHidden();
    void statusBarTotalsFollowTheFilter();
    void clickOnADayRowFoldsIt();

private:
    // A page bound on the standard bills, alive until the test ends.
    WBillList& standardPage();

    // Owns the test's data directory, which must outlive the book whose file lives in it.
    std::unique_ptr<TestEnv> env;
    // The book opened at dataDir()/book.db for the running test.
    std::unique_ptr<TestBook> book;
    // The page made by standardPage(), kept here so that the reference it returns stays valid
    // until cleanup().
    std::unique_ptr<WBillList> heldPage;
};

void TestWBillList::init()
{
    env = std::make_unique<TestEnv>();
    book = std::make_unique<TestBook>(env->dataDir() + "book.db");
    QVERIFY(book->isOpen());
    // addReferences() runs for every test, while bills come only from the calls each test makes.
    addReferences();
}

void TestWBillList::cleanup()
{
    // Torn down in reverse order: the page goes while the book it reads is still open, and the
    // environment goes last because the book file sits in its directory.
    heldPage.reset();
    book.reset();
    env.reset();
}

WBillList& TestWBillList::standardPage()
{
    // Bills go in before the page exists, so its first bind() loads them.
    addStandardBills();
    heldPage = std::make_unique<WBillList>();
    // bind() is what loads the model and writes the page label, with its trailing blank. A page
    // that is only constructed still shows "1/1" (see pagingButtonsAndJumpBox).
    heldPage->bind();
    return *heldPage;
}

void TestWBillList::slotsBindByName()
{
    messages.clear();
    // The handler is swapped in only around the construction, where the page's slots are connected
    // by name. A warning there means some on_<object>_<signal> slot found no matching child or
    // signal.
    const QtMessageHandler previous = qInstallMessageHandler(collectSlotWarnings);
    {
        // The inner block destroys the page before the previous handler comes back, so anything
        // logged during teardown is filtered too.
        WBillList page;
    }
    qInstallMessageHandler(previous);
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
}

void TestWBillList::conditionTexts_data()
{
    // The category column holds the combo's item data: a plain kind, "c" before a category id, or
    // "s" before a sub-category id, as the expected SQL shows. The condition is compared character
    // for character, doubled and tripled blanks included.
    QTest::addColumn<int>("month");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("borrower");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("condition");

    QTest::newRow("nothing") << 0 << ""
                             << ""
                             << ""
                             << ""
                             << ""
                             << " 1=1 ";
    QTest::newRow("month") << 201307 << ""
                           << ""
                           << ""
                           << ""
                           << ""
                           << " 1=1  and  month=201307 ";
    // Only columns with a value add a clause, each joined with " and ". The order is fixed: month,
    // account, category, member or borrower, then the search text.
    QTest::newRow("all but the borrower")
        << 201307 << "A1"
        << "cC1"
        << "M1"
        << ""
        << "x"
        << " 1=1  and  month=201307  and  ( account_id='A1' or to_account_id='A1')  and  (category_id='C1')  and   "
           "member_id='M1'  and  (description like '%x%' escape '\\' or title like '%x%' escape '\\')";
    QTest::newRow("kind row") << 0 << ""
                              << "income"
                              << ""
                              << ""
                              << ""
                              << " 1=1  and  kind='income' ";
    QTest::newRow("sub-category") << 0 << ""
                                  << "sS1"
                                  << ""
                                  << ""
                                  << ""
                                  << " 1=1  and  ( sub_category_id='S1') ";
    QTest::newRow("borrower and month") << 201306 << ""
                                        << ""
                                        << ""
                                        << "B1"
                                        << ""
                                        << " 1=1  and  month=201306  and  borrower_id='B1' ";
    QTest::newRow("quote in the search")
        << 0 << ""
        << ""
        << ""
        << ""
        << "it's"
        << " 1=1  and  (description like '%it''s%' escape '\\' or title like '%it''s%' escape '\\')";
    QTest::newRow("two blanks searched as they are")
        << 0 << ""
        << ""
        << ""
        << ""
        << "  "
        << " 1=1  and  (description like '%  %' escape '\\' or title like '%  %' escape '\\')";
    QTest::newRow("wildcards searched as text")
        << 0 << ""
        << ""
        << ""
        << ""
        << "5%_\\"
        << " 1=1  and  (description like '%5\\%\\_\\\\%' escape '\\' or title like '%5\\%\\_\\\\%' escape '\\')";
}

void TestWBillList::conditionTexts()
{
    QFETCH(int, month);
    QFETCH(QString, account);
    QFETCH(QString, category);
    QFETCH(QString, member);
    QFETCH(QString, borrower);
    QFETCH(QString, text);
    QFETCH(QString, condition);

    WBillList& page = standardPage();
    // A zero month or an empty string leaves that combo at its first item.
    if (month)
        choose(page, "cbMonthList", month);
    if (!account.isEmpty())
        choose(page, "cbAccountList", account);
    if (!category.isEmpty())
        choose(page, "cbCategoryList", category);
    if (!member.isEmpty())
        choose(page, "cbMemberList", member);
    if (!borrower.isEmpty())
        choose(page, "cbBorrowerList", borrower);
    if (!text.isEmpty())
        search(page, text);

    // Both must agree: the page hands the condition it builds to the model that loads the bills.
    QCOMPARE(page.buildCondition(), condition);
    QCOMPARE(model(page)->getCondition(), condition);
}

void TestWBillList::filtersSelectTheirBills_data()
{
    QTest::addColumn<QByteArray>("combo");
    QTest::addColumn<QVariant>("choice");
    QTest::addColumn<QStringList>("bills");

    // Expected bills are sorted descriptions, as listed() returns them.
    QTest::newRow("month") << QByteArray("cbMonthList") << QVariant(201306) << QStringList { "b1", "i1" };
    // An account also matches bills whose to_account_id is that account, which is how t1 appears
    // here and again under A2.
    QTest::newRow("account with transfers into it")
        << QByteArray("cbAccountList") << QVariant("A1") << QStringList { "e1", "l1", "t1" };
    QTest::newRow("account") << QByteArray("cbAccountList") << QVariant("A2") << QStringList { "b1", "e2", "i1", "t1" };
    QTest::newRow("expense kind") << QByteArray("cbCategoryList") << QVariant("expense") << QStringList { "e1", "e2" };
    QTest::newRow("income kind") << QByteArray("cbCategoryList") << QVariant("income") << QStringList { "i1" };
    // The top category C1 takes in both e1 and e2, while its sub-category S2 picks only e2.
    QTest::newRow("top category") << QByteArray("cbCategoryList") << QVariant("cC1") << QStringList { "e1", "e2" };
    QTest::newRow("sub-category") << QByteArray("cbCategoryList") << QVariant("sS2") << QStringList { "e2" };
    QTest::newRow("borrower") << QByteArray("cbBorrowerList") << QVariant("B1") << QStringList { "l1" };
    QTest::newRow("member") << QByteArray("cbMemberList") << QVariant("M1") << QStringList { "e1", "i1" };
}

void TestWBillList::filtersSelectTheirBills()
{
    QFETCH(QByteArray, combo);
    QFETCH(QVariant, choice);
    QFETCH(QStringList, bills);

    WBillList& page = standardPage();
    QCOMPARE(listed(page), allStandardBills());
    choose(page, combo.constData(), choice);
    QCOMPARE(listed(page), bills);
}

void TestWBillList::quotedIdsMatchOnlyThemselves_data()
{
    QTest::addColumn<QString>("insert");
    QTest::addColumn<QByteArray>("combo");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QVariantMap>("columns");

    // Ids come from the book and from the synchronisation; a quote in one must not open the SQL.
    QTest::newRow("account") << "insert into tbl_account (id, name, kind, amount) values ('A''3', '旧卡', 'card', 0)"
                             << QByteArray("cbAccountList") << "A'3" << QVariantMap { { "account_id", "A'3" } };
    QTest::newRow("sub-category")
        << "insert into tbl_sub_category (id, category_id, name, kind) values ('S'' or ''1''=''1', 'C1', '夜宵', "
           "'expense')"
        << QByteArray("cbCategoryList") << "sS' or '1'='1"
        << QVariantMap { { "category_id", "C1" }, { "sub_category_id", "S' or '1'='1" } };
    QTest::newRow("borrower") << "insert into tbl_borrower (id, name) values ('B'' or 1=1 --', '老张')"
                              << QByteArray("cbBorrowerList") << "B' or 1=1 --"
                              << QVariantMap { { "borrower_id", "B' or 1=1 --" } };
    QTest::newRow("member") << "insert into tbl_member (id, name) values ('M''3', '客人')" << QByteArray("cbMemberList")
                            << "M'3" << QVariantMap { { "member_id", "M'3" } };
}

void TestWBillList::quotedIdsMatchOnlyThemselves()
{
    QFETCH(QString, insert);
    QFETCH(QByteArray, combo);
    QFETCH(QString, choice);
    QFETCH(QVariantMap, columns);

    addStandardBills();
    QVERIFY(execAll({ insert }));
    // The rows were written with raw SQL, so the record caches are reset for the page to see the
    // new account, sub-category, borrower or member.
    TestBook::resetRecordCaches();
    QVariantMap bill = columns;
    bill.insert("description", "quoted");
    // The borrower case uses a lend bill and the others use an expense, each with amount -1 in
    // July 2013.
    addBill(combo == "cbBorrowerList" ? "lend" : "expense", -1, QDate(2013, 7, 1), bill);

    WBillList page;
    page.bind();
    choose(page, combo.constData(), choice);
    // Only the one bill carrying the quoted id may be listed, so the id must have been compared as
    // a whole value.
    QCOMPARE(listed(page), QStringList { "quoted" });
}

void TestWBillList::searchFindsTheTextLiterally_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("bills");

    // A single quote finds both bills that hold one.
    QTest::newRow("quote") << "'" << QStringList { "' or 1=1 --", "it's fine" };
    // "%" finds "100% sure" by its description and "in title" by its title, which holds 50%.
    QTest::newRow("percent") << "%" << QStringList { "100% sure", "in title" };
    QTest::newRow("underscore") << "_" << QStringList { "a_b" };
    QTest::newRow("backslash") << "\\" << QStringList { "C:\\x" };
    QTest::newRow("injection") << "' or 1=1 --" << QStringList { "' or 1=1 --" };
    QTest::newRow("title") << "50%" << QStringList { "in title" };
    // "%%" is searched as two percent signs in a row, which no bill has.
    QTest::newRow("nothing matches") << "%%" << QStringList {};
    // What no text can hold is dropped where it is typed, from the box too.
    QTest::newRow("NUL") << QString("100") + QChar(0) + "%" << QStringList { "100% sure" };
    // Without the lone surrogate the text reads "100%".
    QTest::newRow("lone surrogate") << QString("10") + QChar(0xDC00) + "0%" << QStringList { "100% sure" };
}

void TestWBillList::searchFindsTheTextLiterally()
{
    QFETCH(QString, text);
    QFETCH(QStringList, bills);

    // Descriptions such as "ab", "Cx" and "plain" are there to be left out when %, _ and backslash
    // are taken literally.
    for (const char* description : { "it's fine", "100% sure", "a_b", "ab", "C:\\x", "Cx", "plain", "' or 1=1 --" })
        addBill("expense", -1, QDate(2013, 7, 1), { { "description", QString::fromUtf8(description) } });
    addBill("expense", -1, QDate(2013, 7, 2), { { "title", "折扣 50%" }, { "description", "in title" } });

    WBillList page;
    page.bind();
    search(page, text);
    QCOMPARE(listed(page), bills);
    const QString shown = child<QLineEdit>(page, "leSeacrh")->text();
    // The box itself must not keep the removed characters, not only the query built from it.
    QVERIFY(!shown.contains(QChar(0)) && !shown.contains(QChar(0xDC00)));
}

void TestWBillList::filtersResetEachOther_data()
{
    QTest::addColumn<QByteArray>("firstCombo");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QByteArray>("secondCombo");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QStringList>("shown"); // category, member, borrower, account
    QTest::addColumn<QString>("condition");

    // The shown column holds each combo's current text; a combo's first-item text there means it
    // was put back to its start. Choosing a borrower clears member and category, and choosing a
    // member or category clears the borrower, while the account stays.
    QTest::newRow("borrower after member")
        << QByteArray("cbMemberList") << "M1" << QByteArray("cbBorrowerList") << "B1"
        << QStringList { "按分类查看", "按成员查看", "小王", "按账户查看" } << " 1=1  and  borrower_id='B1' ";
    QTest::newRow("borrower after category")
        << QByteArray("cbCategoryList") << "cC1" << QByteArray("cbBorrowerList") << "B2"
        << QStringList { "按分类查看", "按成员查看", "老李", "按账户查看" } << " 1=1  and  borrower_id='B2' ";
    QTest::newRow("member after borrower")
        << QByteArray("cbBorrowerList") << "B1" << QByteArray("cbMemberList") << "M2"
        << QStringList { "按分类查看", "家人", "按借款人查看", "按账户查看" } << " 1=1  and   member_id='M2' ";
    QTest::newRow("category after borrower")
        << QByteArray("cbBorrowerList") << "B1" << QByteArray("cbCategoryList") << "sS1"
        << QStringList { "早餐", "按成员查看", "按借款人查看", "按账户查看" } << " 1=1  and  ( sub_category_id='S1') ";
    QTest::newRow("member keeps the category") << QByteArray("cbCategoryList") << "cC1" << QByteArray("cbMemberList")
                                               << "M1" << QStringList { "餐饮", "自己", "按借款人查看", "按账户查看" }
                                               << " 1=1  and  (category_id='C1')  and   member_id='M1' ";
    QTest::newRow("borrower keeps the account")
        << QByteArray("cbAccountList") << "A1" << QByteArray("cbBorrowerList") << "B1"
        << QStringList { "按分类查看", "按成员查看", "小王", "现金" }
        << " 1=1  and  ( account_id='A1' or to_account_id='A1')  and  borrower_id='B1' ";
}

void TestWBillList::filtersResetEachOther()
{
    QFETCH(QByteArray, firstCombo);
    QFETCH(QString, first);
    QFETCH(QByteArray, secondCombo);
    QFETCH(QString, second);
    QFETCH(QStringList, shown);
    QFETCH(QString, condition);

    WBillList& page = standardPage();
    choose(page, firstCombo.constData(), first);
    // The spy starts after the first choice, so it counts only the reaction to the second.
    QSignalSpy reloads(model(page), &QAbstractItemModel::modelReset);
    choose(page, secondCombo.constData(), second);

    // Exactly one reset: clearing the other combo must not reload on its own before the new filter
    // applies.
    QCOMPARE(reloads.size(), 1);
    QCOMPARE(page.buildCondition(), condition);
    QStringList texts;
    for (const char* name : { "cbCategoryList", "cbMemberList", "cbBorrowerList", "cbAccountList" })
        texts << child<QComboBox>(page, name)->currentText().trimmed();
    QCOMPARE(texts, shown);
}

void TestWBillList::firstItemDropsTheFilter_data()
{
    QTest::addColumn<QByteArray>("combo");
    QTest::addColumn<QVariant>("choice");
    QTest::addColumn<QVariant>("first");

    // Each combo's first item carries 0 for the month or an empty string for the others; choosing
    // it removes that clause.
    QTest::newRow("month") << QByteArray("cbMonthList") << QVariant(201307) << QVariant(0);
    QTest::newRow("account") << QByteArray("cbAccountList") << QVariant("A2") << QVariant("");
    QTest::newRow("category") << QByteArray("cbCategoryList") << QVariant("sS3") << QVariant("");
    QTest::newRow("member") << QByteArray("cbMemberList") << QVariant("M2") << QVariant("");
    QTest::newRow("borrower") << QByteArray("cbBorrowerList") << QVariant("B2") << QVariant("");
}

void TestWBillList::firstItemDropsTheFilter()
{
    QFETCH(QByteArray, combo);
    QFETCH(QVariant, choice);
    QFETCH(QVariant, first);

    WBillList& page = standardPage();
    choose(page, combo.constData(), choice);
    // Shows that the choice did add a clause, so the comparison after the first item proves
    // something.
    QVERIFY(page.buildCondition() != " 1=1 ");
    choose(page, combo.constData(), first);
    QCOMPARE(page.buildCondition(), QString(" 1=1 "));
    QCOMPARE(listed(page), allStandardBills());
}

void TestWBillList::searchBoxShowsTheSearchInForce()
{
    WBillList& page = standardPage();
    auto* box = child<QLineEdit>(page, "leSeacrh");
    QSignalSpy reloads(model(page), &QAbstractItemModel::modelReset);

    // Typing alone does not search.
    box->setText("e");
    // The text is in the box but the model has not been reset.
    QCOMPARE(reloads.size(), 0);
    QCOMPARE(listed(page), allStandardBills());
    child<QPushButton>(page, "pbSearch")->click();
    QCOMPARE(listed(page), (QStringList { "e1", "e2" }));

    // A reload (a bill changed, the page shown again) keeps the box and its search.
    addBill("expense", -1, QDate(2013, 7, 8), { { "description", "e3" } });
    // The page lists e3 only once MBill's cache is cleared, and that reload keeps both the box
    // text and its search.
    MBill::clearCache();
    QCOMPARE(box->text(), QString("e"));
    QCOMPARE(listed(page), (QStringList { "e1", "e2", "e3" }));

    // Emptying the box by editing it drops the search.
    box->clear();
    // clear() counts as editing, so the search clause goes at once. The seven bills are the six
    // standard ones plus e3.
    QCOMPARE(page.buildCondition(), QString(" 1=1 "));
    QCOMPARE(listed(page).size(), 7);

    // "搜索" on an empty box drops it too.
    search(page, "l1");
    QCOMPARE(listed(page), QStringList { "l1" });
    {
        // QSignalBlocker keeps the box quiet while it is emptied, leaving the button click alone
        // to drop the search.
        const QSignalBlocker blocker(box);
        box->clear();
    }
    child<QPushButton>(page, "pbSearch")->click();
    QCOMPARE(page.buildCondition(), QString(" 1=1 "));
}

void TestWBillList::refillsKeepTheChoiceInForce()
{
    WBillList& page = standardPage();
    auto* months = child<QComboBox>(page, "cbMonthList");
    auto* accounts = child<QComboBox>(page, "cbAccountList");
    auto* categories = child<QComboBox>(page, "cbCategoryList");
    choose(months, 201307);
    choose(accounts, "A2");
    // July, A2 and S2 together match only e2.
    choose(categories, "sS2");
    const QString condition = page.buildCondition();
    QCOMPARE(listed(page), QStringList { "e2" });

    // A bill in a new month refills the months.
    MBill bill;
    bill.setKind("expense");
    bill.setAmount(-5);
    bill.setDate(QDate(2013, 8, 1));
    bill.setMonth(201308);
    bill.setAccountId("A2");
    bill.setDescription("august");
    QVERIFY(MBill::insert(&bill));
    // Four items: the first item plus 201306, 201307 and the new 201308. The chosen 201307 stays
    // current after the refill.
    QCOMPARE(months->count(), 4);
    QCOMPARE(months->currentText(), QString("201307"));

    // A renamed account and a new category refill their combos.
    MAccount* card = MAccount::getById("A2");
    card->setName("工资卡");
    QVERIFY(MAccount::update(card));
    QCOMPARE(accounts->currentText(), QString("工资卡"));
    MCategory category;
    category.setName("交通");
    category.setKind("expense");
    QVERIFY(MCategory::insert(&category));
    // The chosen sub-category keeps both its text and its data while the category list is
    // refilled.
    QCOMPARE(categories->currentText(), QString("午餐"));
    QCOMPARE(categories->currentData().toString(), QString("sS2"));

    // The refills must leave the condition, and so the bills listed, as they were.
    QCOMPARE(page.buildCondition(), condition);
    QCOMPARE(listed(page), QStringList { "e2" });
}

void TestWBillList::goneChoicesDropTheirFilter()
{
    WBillList& page = standardPage();
    auto* months = child<QComboBox>(page, "cbMonthList");
    auto* accounts = child<QComboBox>(page, "cbAccountList");
    auto* categories = child<QComboBox>(page, "cbCategoryList");

    // The last bills of the chosen month are deleted.
    choose(months, 201306);
    // The list is copied so that the loop does not walk the model's own list while each removal
    // reloads it.
    const QList<MBill*> june = *model(page)->getBillList();
    QCOMPARE(june.size(), 2);
    for (MBill* bill : june)
        QVERIFY(MBill::remove(bill));
    // With no bill left in 201306, that month leaves the combo, which falls back to its first item
    // and so drops the month clause.
    QCOMPARE(months->currentIndex(), 0);
    QCOMPARE(page.buildCondition(), QString(" 1=1 "));
    QCOMPARE(listed(page), (QStringList { "e1", "e2", "l1", "t1" }));

    // The chosen account and sub-category are removed.
    choose(accounts, "A1");
    QVERIFY(MAccount::remove("A1"));
    // Removing the chosen account puts its combo back on the first item.
    QCOMPARE(accounts->currentText(), QString("按账户查看"));
    choose(categories, "sS2");
    QSignalSpy reloads(model(page), &QAbstractItemModel::modelReset);
    QVERIFY(MCategory::remove(MCategory::getSubCategoryById("S2")));
    // Removing the chosen sub-category reloads once, and that reload already runs without its
    // filter.
    QCOMPARE(reloads.size(), 1);
    QCOMPARE(categories->currentText(), QString("按分类查看"));
    QCOMPARE(page.buildCondition(), QString(" 1=1 "));
    // Four bills: the standard ones left after June's were deleted.
    QCOMPARE(listed(page).size(), 4);
}

void TestWBillList::categoryPopupPicksAnyLevel()
{
    addStandardBills();
    WBillList page;
    // A real, exposed window is needed for the popup to open and take clicks.
    page.resize(900, 500);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto* box = child<QComboBox>(page, "cbCategoryList");
    // The category combo shows its items in a tree view, so nested items can be clicked directly.
    auto* popup = qobject_cast<QTreeView*>(box->view());
    QVERIFY(popup);

    for (const auto& [data, text] : { std::pair { "sS2", "午餐" }, std::pair { "cC2", "工资" } }) {
        box->showPopup();
        QTRY_VERIFY(popup->isVisible());
        const QModelIndex item = box->model()
                                     ->match(box->model()->index(0, 0), Qt::UserRole, QString(data), 1,
                                         Qt::MatchExactly | Qt::MatchRecursive)
                                     .value(0);
        QVERIFY(item.isValid());
        // The popup must open with the item's parent expanded; otherwise the item has no rectangle
        // to click.
        QVERIFY(popup->isExpanded(item.parent()));
        QTest::mouseClick(popup->viewport(), Qt::LeftButton, {}, popup->visualRect(item).center());
        QTRY_VERIFY(!popup->isVisible());
        QCOMPARE(box->currentText(), QString::fromUtf8(text));
    }
    // Picking "cC2" after "sS2" replaces the sub-category clause instead of adding to it.
    QCOMPARE(page.buildCondition(), QString(" 1=1  and  (category_id='C2') "));
    QCOMPARE(listed(page), QStringList { "i1" });
}

void TestWBillList::memberFilterFollowsTheSetting_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("shown");

    // With nothing stored, the member filter shows.
    QTest::newRow("default") << QVariant() << true;
    QTest::newRow("on") << QVariant(true) << true;
    QTest::newRow("off") << QVariant(false) << false;
}

void TestWBillList::memberFilterFollowsTheSetting()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, shown);

    if (stored.isValid())
        FileSetting::getInstance()->setValue(SettingKeys::EnableBillMember, stored);
    WBillList page;
    // The setting is read while the page is built, with no bind(); the combo and its label hide
    // together.
    QCOMPARE(child<QComboBox>(page, "cbMemberList")->isHidden(), !shown);
    QCOMPARE(child<QLabel>(page, "lblMemberList")->isHidden(), !shown);
}

void TestWBillList::pagingButtonsAndJumpBox()
{
    WBillList page;
    auto* label = child<QLabel>(page, "lblPagePosition");
    auto* first = child<QPushButton>(page, "pbFirst");
    auto* prev = child<QPushButton>(page, "pbPrev");
    auto* next = child<QPushButton>(page, "pbNext");
    auto* last = child<QPushButton>(page, "pbLast");
    auto* jump = child<QPushButton>(page, "pbChangePageIndex");
    auto* number = child<QSpinBox>(page, "sbPageNo");
    const auto buttons = [&] {
        return QList<bool> { first->isEnabled(), prev->isEnabled(), next->isEnabled(), last->isEnabled() };
    };

    // Before bind() the label keeps its form text; bind() writes "current/total " with a trailing
    // blank.
    QCOMPARE(label->text(), QString("1/1"));
    page.bind();
    QCOMPARE(label->text(), QString("1/1 "));
    QCOMPARE(buttons(), (QList<bool> { false, false, false, false }));

    for (int i = 0; i < 45; ++i)
        addBill("expense", -1, QDate(2013, 7, 1).addDays(i));
    MBill::clearCache();
    QCOMPARE(label->text(), QString("1/3 "));
    QCOMPARE(buttons(), (QList<bool> { false, false, true, true }));

    // The jump box follows the page shown, however it was reached.
    next->click();
    QCOMPARE(label->text(), QString("2/3 "));
    QCOMPARE(number->value(), 2);
    QCOMPARE(buttons(), (QList<bool> { true, true, true, true }));
    last->click();
    QCOMPARE(label->text(), QString("3/3 "));
    QCOMPARE(number->value(), 3);
    QCOMPARE(buttons(), (QList<bool> { true, true, false, false }));
    // The last page holds 5 bills, one day row each, since every bill has its own date.
    QCOMPARE(model(page)->rowCount(), 5);
    prev->click();
    QCOMPARE(label->text(), QString("2/3 "));
    first->click();
    QCOMPARE(label->text(), QString("1/3 "));
    QCOMPARE(number->value(), 1);

    // A page number past the end lands on the last page, and the box is set back to 3.
    number->setValue(99999);
    jump->click();
    QCOMPARE(label->text(), QString("3/3 "));
    QCOMPARE(number->value(), 3);
    number->setValue(2);
    jump->click();
    QCOMPARE(label->text(), QString("2/3 "));
    QCOMPARE(number->value(), 2);
    QCOMPARE(buttons(), (QList<bool> { true, true, true, true }));
    // Another filter: the box shows its page too.
    choose(page, "cbMonthList", 201307);
    QCOMPARE(label->text(), QString("2/2 "));
    QCOMPARE(number->value(), 2);
}

void TestWBillList::pageSizeFollowsTheTreeHeight_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("rows");

    // Rows are the tree height divided by 30, rounded down, with a floor of 10: 329 gives 10, 330
    // gives 11, 600 gives 20 and 200 gives 10.
    QTest::newRow("299") << 299 << 10;
    QTest::newRow("329") << 329 << 10;
    QTest::newRow("330") << 330 << 11;
    QTest::newRow("600") << 600 << 20;
    QTest::newRow("900") << 900 << 30;
    QTest::newRow("200") << 200 << 10;
}

void TestWBillList::pageSizeFollowsTheTreeHeight()
{
    QFETCH(int, height);
    QFETCH(int, rows);

    for (int i = 0; i < 45; ++i)
        addBill("expense", -1, QDate(2013, 7, 1).addDays(i));
    WBillList page;
    // Shown first in a tree with room for fewer rows: the pages keep their size of 20.
    page.resize(900, 450);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // Everything on the page but the tree; adding it to a window height gives the tree exactly the
    // height wanted.
    const int around = page.height() - tree(page)->height();
    QVERIFY(tree(page)->height() < 20 * 30);
    QCOMPARE(model(page)->getPageSize(), 20);
    QCOMPARE(child<QLabel>(page, "lblPagePosition")->text(), QString("1/3 "));

    // Resized while it shows: as many rows as the tree has room for, at least 10.
    page.resize(900, height + around);
    QTRY_COMPARE(tree(page)->height(), height);
    QCOMPARE(model(page)->getPageSize(), rows);
    // The page count is (45 - 1) / rows + 1: 11 rows give 5 pages and 30 rows give 2.
    QCOMPARE(child<QLabel>(page, "lblPagePosition")->text(), QString("1/%1 ").arg((45 - 1) / rows + 1));
}

void TestWBillList::pageSizeKeptWhenShownAfterAResizeWhileHidden_data()
{
    QTest::addColumn<int>("height");
    QTest::newRow("window made larger") << 900;
    QTest::newRow("window made smaller") << 330;
}

void TestWBillList::pageSizeKeptWhenShownAfterAResizeWhileHidden()
{
    QFETCH(int, height);
    for (int i = 0; i < 45; ++i)
        addBill("expense", -1, QDate(2013, 7, 1).addDays(i));
    // The list and another page in a stack, as in the window: the list is resized while it shows,
    // then the window changes size while the other page shows, then the list shows again.
    QStackedWidget stack;
    auto* page = new WBillList;
    auto* other = new QWidget;
    stack.addWidget(page);
    stack.addWidget(other);
    stack.resize(900, 600);
    stack.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stack));
    const int around = page->height() - tree(*page)->height();
    // A tree 480 high gives 480 / 30 = 16 rows.
    stack.resize(900, 480 + around);
    QTRY_COMPARE(tree(*page)->height(), 480);
    QCOMPARE(model(*page)->getPageSize(), 16);

    stack.setCurrentWidget(other);
    // The resize happens while the list is hidden. When the list shows again its tree already has
    // the new height, yet the page size must stay 16.
    stack.resize(900, height + around);
    QTRY_COMPARE(other->height(), height + around);
    stack.setCurrentWidget(page);
    QCOMPARE(tree(*page)->height(), height);
    QCOMPARE(model(*page)->getPageSize(), 16);
    int shown = 0;
    // Bills are children of day rows, so summing the children counts the bills of the first page.
    for (int day = 0; day < model(*page)->rowCount(); ++day)
        shown += model(*page)->rowCount(model(*page)->index(day, 0));
    QCOMPARE(shown, 16);
    // 45 bills at 16 a page make three pages.
    QCOMPARE(child<QLabel>(*page, "lblPagePosition")->text(), QString("1/3 "));
}

void TestWBillList::storedColumnWidths_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QList<int>>("widths");

    // Stored widths are colon-separated, one per column. Values under 50, missing values or
    // non-numbers become 100, values over 500 become 500, and 50 and 500 are kept as they are.
    // Only the first four columns are checked.
    QTest::newRow("clamped") << "30:600:120" << QList<int> { 100, 500, 120, 100 };
    QTest::newRow("all given") << "60:70:80:90:100" << QList<int> { 60, 70, 80, 90 };
    QTest::newRow("not numbers") << "a:b" << QList<int> { 100, 100, 100, 100 };
    QTest::newRow("edges") << "50:500:49:501" << QList<int> { 50, 500, 100, 500 };
}

void TestWBillList::storedColumnWidths()
{
    QFETCH(QString, stored);
    QFETCH(QList<int>, widths);

    FileSetting::getInstance()->setValue(SettingKeys::ColumnWidths, stored);
    WBillList page;
    QList<int> applied;
    for (int column = 0; column < 4; ++column)
        applied << tree(page)->columnWidth(column);
    QCOMPARE(applied, widths);
    // Applying them stores nothing.
    QCOMPARE(FileSetting::getInstance()->value(SettingKeys::ColumnWidths).toString(), stored);
}

void TestWBillList::resizingAColumnStoresAllWidths()
{
    WBillList page;
    QHeaderView* header = tree(page)->header();
    // With nothing stored the page uses 200, 130 and 100, and the fifth section stretches.
    QCOMPARE(header->sectionSize(0), 200);
    QCOMPARE(header->sectionSize(1), 130);
    QCOMPARE(header->sectionSize(2), 100);
    QCOMPARE(header->sectionResizeMode(4), QHeaderView::Stretch);
    QVERIFY(FileSetting::getInstance()->getColumnWidths().isEmpty());

    // resizeSection emits the same signal as a drag by the user. All five widths are stored, not
    // only the one that changed.
    header->resizeSection(1, 180);
    const QList<int> stored = FileSetting::getInstance()->getColumnWidths();
    QCOMPARE(stored.size(), 5);
    QCOMPARE(stored.mid(0, 4), (QList<int> { 200, 180, 100, header->sectionSize(3) }));

    // A page built afterwards applies the stored widths.
    WBillList again;
    QCOMPARE(tree(again)->columnWidth(1), 180);
}

void TestWBillList::closingThePageStoresNoWidths()
{
    // A page shown as a window of its own is closed by its destruction, and its tree may lay the
    // header out once more as it hides (it did after a box had been shown over the page): the
    // page, half gone by then, must not take that for the user's resize.
    class WidenOnHide : public QObject {
    public:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // Resizing a section during Hide mimics the extra header layout the tree may run as
            // the page closes.
            if (event->type() == QEvent::Hide)
                static_cast<QTreeView*>(watched)->header()->resizeSection(0, 77);
            // Returning false lets the tree still receive its Hide event.
            return false;
        }
    } widen;
    auto page = std::make_unique<WBillList>();
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    // Set after showing, so any store made during destruction would overwrite this marker.
    FileSetting::getInstance()->setValue(SettingKeys::ColumnWidths, "1:2:3");
    // Installed only now, so hiding during setup cannot trigger it.
    tree(*page)->installEventFilter(&widen);
    // Destroying the page hides its tree while the page is already half torn down.
    page.reset();
    QCOMPARE(FileSetting::getInstance()->value(SettingKeys::ColumnWidths).toString(), QString("1:2:3"));
}

void TestWBillList::filterCombosAreAsWideAsTheirChoice()
{
    const QString longName = "招商银行信用卡（尾号 8888）还款专用";
    QVERIFY(execAll(
        { "insert into tbl_account (id,name,kind,amount,sort) values ('long','" + longName + "','credit',0,9)" }));
    // The account was written with raw SQL, so MAccount's cache is cleared for the page to list
    // it.
    MAccount::clearCache();
    WBillList page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto* box = child<QComboBox>(page, "cbAccountList");
    const auto textWidth = [box](const QString& text) { return box->fontMetrics().horizontalAdvance(text); };
    const auto fitsTheChoice = [&] {
        const int room = box->width() - textWidth(box->currentText());
        // The text, the arrow and the paddings; no room for a longer item.
        return room > 0 && room < 60;
    };
    QVERIFY2(fitsTheChoice(), qPrintable(QString::number(box->width())));
    choose(box, "long");
    QVERIFY2(fitsTheChoice(), qPrintable(QString::number(box->width())));
    // The popup view must be at least as wide as the longest name, so every item reads in full
    // while the box stays as wide as its current choice.
    QVERIFY(box->view()->minimumWidth() >= textWidth(longName));
    // Back to the first item, whose data is empty, before the style change.
    choose(box, "");
    // A style sheet applied later (a skin chosen) lays the combos out afresh.
    qApp->setStyleSheet("QComboBox { padding: 2px 6px; }");
    QVERIFY2(fitsTheChoice(), qPrintable(QString::number(box->width())));
    qApp->setStyleSheet(QString());
}

void TestWBillList::reloadsOnceOnEveryBillChangeShownOrHidden()
{
    addStandardBills();
    WBillList page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // The six standard bills.
    QCOMPARE(listed(page).size(), 6);
    QSignalSpy reloads(model(page), &QAbstractItemModel::modelReset);

    MBill bill;
    bill.setKind("expense");
    bill.setAmount(-5);
    bill.setDate(QDate(2014, 1, 1));
    bill.setMonth(201401);
    bill.setDescription("new");
    QVERIFY(MBill::insert(&bill));
    // MBill::insert makes the page reload once, and the new month 201401 becomes item 1, right
    // after the first item.
    QCOMPARE(reloads.size(), 1);
    QCOMPARE(listed(page).size(), 7);
    QCOMPARE(child<QComboBox>(page, "cbMonthList")->itemText(1), QString("201401"));

    // A hidden page still reloads, once for each change.
    page.hide();
    reloads.clear();
    QVERIFY(MBill::remove(&bill));
    QCOMPARE(reloads.size(), 1);
    QCOMPARE(listed(page).size(), 6);
    // Removing the only 2014 bill removes its month, leaving 201307 as the newest.
    QCOMPARE(child<QComboBox>(page, "cbMonthList")->itemText(1), QString("201307"));

    // Reference changes refill the combos without reloading the bills.
    MAccount account;
    account.setName("钱包");
    account.setKind("cash");
    QVERIFY(MAccount::insert(&account));
    // Still one reset: the new account refills the account combo, at index 3, without reloading
    // the bills.
    QCOMPARE(reloads.size(), 1);
    QCOMPARE(child<QComboBox>(page, "cbAccountList")->itemText(3), QString("钱包"));
}

void TestWBillList::statusBarTotalsFollowTheFilter()
{
    addStandardBills();
    // The bar is never handed to the page, yet its total label must follow the page's condition,
    // matching getSummary over the same SQL.
    UStatusBar bar;
    WBillList page;
    page.bind();
    auto* totals = child<QLabel>(bar, "lblTotalSummary");
    const QString everything = totals->text();
    QCOMPARE(everything, "总计  " + UStatusBar::getSummary(" 1=1 "));

    choose(page, "cbMonthList", 201306);
    QCOMPARE(totals->text(), "总计  " + UStatusBar::getSummary(" 1=1  and  month=201306 "));
    // June's standard bills show an income of 8000.00.
    QVERIFY(totals->text().contains("收入:8000.00"));
    search(page, "'");
    QCOMPARE(totals->text(), "总计  " + UStatusBar::getSummary(page.buildCondition()));
    // With "'" searched in June, no income bill matches, so the income total falls to 0.00.
    QVERIFY(totals->text().contains("收入:0.00"));
    choose(page, "cbMonthList", 0);
    // An empty search drops its clause, and with the month back on its first item the totals equal
    // the unfiltered ones.
    search(page, "");
    QCOMPARE(totals->text(), everything);
}

void TestWBillList::dayRowsSpanTheRow()
{
    // A day of every kind has the longest summary line.
    for (const char* kind : { "expense", "income", "transfer", "lend", "borrow", "refund", "repay" })
        addBill(kind, -1234.56, QDate(2013, 7, 1), {});
    // A second day, so more than one day row is checked.
    addBill("expense", -1, QDate(2013, 6, 30), {});
    WBillList page;
    page.resize(900, 500);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTreeView* view = tree(page);
    const auto daysSpan = [view] {
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            // Every top-level row is a day row and must span its first column across the whole
            // row.
            if (!view->isFirstColumnSpanned(row, QModelIndex()))
                return false;
        }
        // An empty model would pass the loop, so at least one row is required.
        return view->model()->rowCount() > 0;
    };
    QVERIFY(daysSpan());
    // Row 0 is 2013-07-01, the later of the two days. Its tool tip gives the date and the day's
    // lines, and the subtotal column carries the same tip.
    const QString tip = view->model()->index(0, 0).data(Qt::ToolTipRole).toString();
    QVERIFY2(tip.startsWith("2013-07-01") && tip.contains("还款") && tip.contains("小计"), qPrintable(tip));
    QCOMPARE(view->model()->index(0, 4).data(Qt::ToolTipRole).toString(), tip);

    // Every reload lays the new rows out afresh.
    addBill("income", 5, QDate(2013, 7, 2), {});
    // The added bill shows once MBill's cache is cleared. Each reload, and each page change, must
    // set the spans on its new rows again.
    MBill::clearCache();
    QVERIFY(daysSpan());
    child<QPushButton>(page, "pbLast")->click();
    QVERIFY(daysSpan());
}

void TestWBillList::clickOnADayRowFoldsIt()
{
    addStandardBills();
    WBillList page;
    page.resize(900, 500);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTreeView* view = tree(page);
    // The view drops clicks that come while a fold is still animating.
    view->setAnimated(false);
    const QModelIndex day = view->model()->index(0, 0);
    // The row's internal pointer is its MBill; a day row is an MBill too and keeps its own
    // expanded flag, which must follow the view.
    auto* record = static_cast<MBill*>(day.internalPointer());
    QVERIFY(record->isDayRow());
    QVERIFY(view->isExpanded(day));

    // A click on the subtotal folds the row as well as one on the date.
    const QModelIndex subtotal = day.siblingAtColumn(4);
    // Column 4 lies under the day row's span, yet a click there folds the row just as a click on
    // the date does.
    clickOn(view, subtotal);
    QVERIFY(!view->isExpanded(day));
    QVERIFY(!record->isExpanded());
    clickOn(view, day);
    QVERIFY(view->isExpanded(day));
    QVERIFY(record->isExpanded());

    // Folded from the keyboard, the row's icon follows too.
    view->collapse(day);
    QVERIFY(!record->isExpanded());
    clickOn(view, day);
    QVERIFY(record->isExpanded());
}

// QTEST_MAIN creates the application object and runs every test slot. The moc include is needed
// because this .cpp declares the Q_OBJECT class.
QTEST_MAIN(TestWBillList)
#include "tst_wbilllist.moc"
