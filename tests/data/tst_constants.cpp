/*
 * Unit tests for Constants and its MetaData label and key tables, run by Qt Test, with several
 * tests fed rows by a matching _data slot. Some tests build Constants from explicit Roots inside a
 * QTemporaryDir to check the folder layout, folder creation and folder permissions. The others
 * create a TestEnv and then reach the singleton through getInstance. Those check the kind tables,
 * the book name and how FileSetting's INI remembers it, and the service address chosen from the
 * environment variable or the application folder.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "data/constants.h"
#include "data/filesetting.h"
#include "data/metadata.h"
#include "data/settingkeys.h"
#include "testenv.h"

class TestConstants : public QObject
{
    Q_OBJECT

private slots:
    void directories_data();
    void directories();
    void missingDirectoriesAreCreated();
    void createdFoldersAreTheOwnersAlone();
    void installedMeansBelowThePrefix_data();
    void installedMeansBelowThePrefix();
    void kindTables();
    void metaDataKeepsDuplicates();
    void bookNameDefaultsWithoutWritingTheIni();
    void bookIsRememberedInTheIniOnlyWhenAsked();
    void rememberedNameThatIsNoPlainFileName_data();
    void rememberedNameThatIsNoPlainFileName();
    void bookNamesAreChecked_data();
    void bookNamesAreChecked();
    void baseUrlHonoursTheEnvironment();
    void oneRuleForFoldersAndAddress_data();
    void oneRuleForFoldersAndAddress();
};

// Two layouts: an installed build spreads its folders over the docs and config roots, while one
// run from its own folder keeps database, settings and backups under app/data. Paths are relative
// to the temporary root and end with a slash.
void TestConstants::directories_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("dbDir");
    QTest::addColumn<QString>("settingDir");
    QTest::addColumn<QString>("backupDir");
    QTest::newRow("installed") << true << "docs/quorvane/" << "config/Quorvane/" << "docs/quorvane/backup/";
    QTest::newRow("run from its folder") << false << "app/data/" << "app/data/" << "app/data/backup/";
}

void TestConstants::directories()
{
    QFETCH(bool, installed);
    QFETCH(QString, dbDir);
    QFETCH(QString, settingDir);
    QFETCH(QString, backupDir);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // root ends in a slash, so row paths such as "docs/quorvane/" join directly, and the expected
    // values keep their trailing slash.
    const QString root = tmp.path() + QLatin1Char('/');
    Constants constants(Constants::Roots { root + "app", installed, root + "docs", root + "config" });
    // The getters return native separators, so the expected path is converted the same way before
    // comparing.
    QCOMPARE(constants.getDbDir(), QDir::toNativeSeparators(root + dbDir));
    QCOMPARE(constants.getSettingDir(), QDir::toNativeSeparators(root + settingDir));
    QCOMPARE(constants.getBackupDir(), QDir::toNativeSeparators(root + backupDir));
}

void TestConstants::missingDirectoriesAreCreated()
{
    QTemporaryDir tmp;
    // Three levels below the temporary folder do not exist yet, so the constructor has to create
    // the whole chain of parents.
    const QString docs = tmp.path() + "/deep/er/docs";
    Constants constants(Constants::Roots { tmp.path() + "/app", true, docs, tmp.path() + "/cfg" });
    QVERIFY(QFileInfo(constants.getDbDir()).isDir());
    QVERIFY(QFileInfo(constants.getBackupDir()).isDir());
    QVERIFY(QFileInfo(constants.getSettingDir()).isDir());

    // Existing folders and what is in them stay as they are.
    QFile marker(constants.getBackupDir() + "keep.db");
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    // A second Constants on the same roots must reuse the folders without emptying or recreating
    // them, so the marker file survives.
    Constants again(Constants::Roots { tmp.path() + "/app", true, docs, tmp.path() + "/cfg" });
    QVERIFY(QFileInfo::exists(again.getBackupDir() + "keep.db"));
}

void TestConstants::createdFoldersAreTheOwnersAlone()
{
    QTemporaryDir tmp;
    // With a umask of 0, newly created folders would be open to everyone, so an owner-only result
    // proves the permissions are set explicitly.
    ScopedUmask careless(0);
    const Constants installed(
        Constants::Roots { tmp.path() + "/app", true, tmp.path() + "/home/docs", tmp.path() + "/home/cfg" });
    // A portable instance needs only the app root; the docs and config roots are left empty.
    const Constants portable(Constants::Roots { tmp.path() + "/portable", false, QString(), QString() });
    // QFileInfo reports the User bits for the current user, who owns these folders, so they equal
    // the Owner bits.
    const QFile::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    // tmp/home is an intermediate parent created on the way to docs and cfg, so parents must be
    // owner-only too.
    for (const QString& dir : { installed.getDbDir(), installed.getBackupDir(), installed.getSettingDir(),
             tmp.path() + "/home", portable.getDbDir(), portable.getBackupDir() })
        QCOMPARE(QFileInfo(dir).permissions(), ownerOnly);
}

void TestConstants::installedMeansBelowThePrefix_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("below");
    // The match is on whole path components and is case-sensitive. A trailing slash on the prefix
    // is tolerated, and an empty prefix matches nothing.
    QTest::newRow("bin below prefix") << "/usr/local/bin" << "/usr/local" << true;
    QTest::newRow("prefix itself") << "/usr/local" << "/usr/local/" << true;
    QTest::newRow("build tree") << "/home/me/quorvane/build" << "/usr/local" << false;
    // "/usr/localized/bin" starts with the prefix as text but lies in another folder, so it is not
    // below.
    QTest::newRow("same start, other folder") << "/usr/localized/bin" << "/usr/local" << false;
    QTest::newRow("other case") << "/USR/LOCAL/bin" << "/usr/local" << false;
    QTest::newRow("empty prefix") << "/usr/bin" << "" << false;
}

void TestConstants::installedMeansBelowThePrefix()
{
    QFETCH(QString, dir);
    QFETCH(QString, prefix);
    QFETCH(bool, below);
    QCOMPARE(Constants::isBelow(dir, prefix), below);
}

void TestConstants::kindTables()
{
    TestEnv env;
    Constants* c = Constants::getInstance();
    // getLabel looks up by key and getKey looks up by label. A lookup in the wrong direction, or
    // in a table that lacks the entry, yields an empty QString.
    QCOMPARE(c->getBillKinds()->getLabel("repay"), QString("还款"));
    QCOMPARE(c->getBillKinds()->getLabel("transfer"), QString("转账"));
    QCOMPARE(c->getLoanKinds()->getLabel("transfer"), QString());
    QCOMPARE(c->getAccountKinds()->getKey("现金"), QString("cash"));
    QCOMPARE(c->getAccountKinds()->getKey("cash"), QString());
    QCOMPARE(c->getBorrowerKinds()->getLabel("debtor"), QString("债务人"));
    // 7 bill kinds = 2 category kinds + transfer + 4 loan kinds, as the comparison below spells
    // out.
    QCOMPARE(c->getCategoryKinds()->getCount(), 2);
    QCOMPARE(c->getBillKinds()->getCount(), 7);

    QStringList accountKeys;
    // pair.first is the label and pair.second the key; getPairs keeps insertion order.
    for (const auto& pair : c->getAccountKinds()->getPairs())
        accountKeys << pair.second;
    QCOMPARE(accountKeys, QStringList({ "cash", "card", "credit", "fund", "stock", "other" }));
    QCOMPARE(c->getAccountKinds()->getPairs().constFirst(), qMakePair(QString("现金"), QString("cash")));

    // The bill kinds are the category kinds, then transfer, then the loan kinds, each with the same
    // label as in its own table.
    const auto bills = c->getBillKinds()->getPairs();
    QCOMPARE(bills.size(), 7);
    auto expected = c->getCategoryKinds()->getPairs();
    expected.append(qMakePair(QString("转账"), QString("transfer")));
    expected.append(c->getLoanKinds()->getPairs());
    QCOMPARE(bills, expected);

    // Version code 38 is also the schema version that the DBHelper tests expect after an upgrade.
    QCOMPARE(c->getVersion(), QString("1.6"));
    QCOMPARE(c->getVersionCode(), 38);
}

void TestConstants::metaDataKeepsDuplicates()
{
    // Adding the same label twice keeps both pairs. getKey returns the later key, while each key
    // still finds the label.
    MetaData table;
    table.add("A", "k1");
    table.add("A", "k2");
    const QList<QPair<QString, QString>> pairs { { "A", "k1" }, { "A", "k2" } };
    QCOMPARE(table.getPairs(), pairs);
    QCOMPARE(table.getCount(), 2);
    QCOMPARE(table.getKey("A"), QString("k2"));
    QCOMPARE(table.getLabel("k1"), QString("A"));
    QCOMPARE(table.getLabel("k2"), QString("A"));
}

void TestConstants::bookNameDefaultsWithoutWritingTheIni()
{
    TestEnv env;
    // Without a LastBook entry the default name is returned, and reading it must not write the
    // key, as the INI checked after sync shows.
    QCOMPARE(Constants::getInstance()->getBookName(), QString("Quorvane.db"));
    FileSetting::getInstance()->sync();
    QSettings ini(env.iniPath(), QSettings::IniFormat);
    QVERIFY(!ini.contains(SettingKeys::LastBook));
}

void TestConstants::bookIsRememberedInTheIniOnlyWhenAsked()
{
    TestEnv env;
    FileSetting::getInstance()->setValue(SettingKeys::LastBook, "earlier.db");
    // Choosing the book is not opening it: what the INI remembers stays until the book has opened.
    QVERIFY(Constants::getInstance()->setBookName("家庭.db"));
    QCOMPARE(Constants::getInstance()->getBookName(), QString("家庭.db"));
    QCOMPARE(FileSetting::getInstance()->value(SettingKeys::LastBook).toString(), QString("earlier.db"));
    Constants::getInstance()->rememberBook();
    QVERIFY(FileSetting::getInstance()->sync());
    QSettings ini(env.iniPath(), QSettings::IniFormat);
    QCOMPARE(ini.value(SettingKeys::LastBook).toString(), QString("家庭.db"));

    // Once known, the name is not read from the INI again.
    FileSetting::getInstance()->setValue(SettingKeys::LastBook, "other.db");
    QCOMPARE(Constants::getInstance()->getBookName(), QString("家庭.db"));
}

void TestConstants::rememberedNameThatIsNoPlainFileName_data()
{
    QTest::addColumn<QString>("stored");
    // Stored values that are not a bare file name in the book folder.
    QTest::newRow("empty") << "";
    QTest::newRow("parent folder") << "../outside.db";
    QTest::newRow("absolute path") << "/etc/passwd";
    QTest::newRow("dot dot") << "..";
}

void TestConstants::rememberedNameThatIsNoPlainFileName()
{
    // A remembered name that would open something outside the book folder (or the folder itself)
    // falls back to the default book.
    QFETCH(QString, stored);
    TestEnv env;
    FileSetting::getInstance()->setValue(SettingKeys::LastBook, stored);
    QCOMPARE(Constants::getInstance()->getBookName(), QString("Quorvane.db"));
}

void TestConstants::bookNamesAreChecked_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    // Names with either platform's separator, a dot name, a control character, NUL, a lone UTF-16
    // surrogate, or nothing at all are rejected. A character outside 16 bits, which QString holds
    // as a surrogate pair, is accepted.
    QTest::newRow("plain") << "Quorvane.db" << true;
    QTest::newRow("chinese") << "我的账本.db" << true;
    QTest::newRow("blank inside") << "my book.db" << true;
    QTest::newRow("slash") << "a/b.db" << false;
    QTest::newRow("backslash") << "a\\b.db" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("newline") << "a\nb.db" << false;
    QTest::newRow("NUL") << QString("a") + QChar(0) + "b.db" << false;
    QTest::newRow("lone surrogate") << QString("a") + QChar(0xD800) + "b.db" << false;
    QTest::newRow("a character beyond 16 bits") << QString::fromUtf8("\xF0\x9F\x98\x80.db") << true;
    QTest::newRow("empty") << "" << false;
}

void TestConstants::bookNamesAreChecked()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    // The static check needs no environment; setBookName must agree with it, and a rejected name
    // leaves the default in place.
    QCOMPARE(Constants::isValidBookName(name), valid);
    TestEnv env;
    QCOMPARE(Constants::getInstance()->setBookName(name), valid);
    QCOMPARE(Constants::getInstance()->getBookName(), valid ? name : QString("Quorvane.db"));
}

void TestConstants::baseUrlHonoursTheEnvironment()
{
    // getBaseUrl reads QUORVANE_BASE_URL on each call and adds a missing trailing slash. The
    // earlier value is saved here and put back at the end.
    const QByteArray saved = qgetenv("QUORVANE_BASE_URL");
    qputenv("QUORVANE_BASE_URL", "http://example.test:1234/api/");
    QCOMPARE(Constants::getBaseUrl(), QString("http://example.test:1234/api/"));
    qputenv("QUORVANE_BASE_URL", "http://example.test:1234/api");
    QCOMPARE(Constants::getBaseUrl(), QString("http://example.test:1234/api/"));
    qunsetenv("QUORVANE_BASE_URL");
    // This test runs from the build folder: the development service, on this machine.
    QCOMPARE(Constants::getBaseUrl(), QString("http://127.0.0.1:8098/"));
    qputenv("QUORVANE_BASE_URL", saved);
}

void TestConstants::oneRuleForFoldersAndAddress_data()
{
    QTest::addColumn<QString>("appDir");
    QTest::addColumn<bool>("installed");
    // An app folder under installPrefix counts as installed; the test binary's own folder and an
    // arbitrary folder do not.
    QTest::newRow("installed") << Constants::installPrefix() + "/bin" << true;
    QTest::newRow("build folder") << QCoreApplication::applicationDirPath() << false;
    QTest::newRow("copied elsewhere") << "/opt/elsewhere/quorvane" << false;
}

void TestConstants::oneRuleForFoldersAndAddress()
{
    QFETCH(QString, appDir);
    QFETCH(bool, installed);
    // rootsFor and baseUrlFor must apply the same installed rule: installed picks port 8099, and
    // anything else picks the development port 8098.
    const Constants::Roots roots = Constants::rootsFor(appDir);
    QCOMPARE(roots.installed, installed);
    QCOMPARE(Constants::baseUrlFor(appDir), QString(installed ? "http://127.0.0.1:8099/" : "http://127.0.0.1:8098/"));
}

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication; the .moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestConstants)
#include "tst_constants.moc"
