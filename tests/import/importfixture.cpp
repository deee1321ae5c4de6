/*
 * Sets up a test book in a private folder and drives an import on it the way the import tool does.
 * The constructor copies a template book, opens it, upgrades it and adds the default records. read
 * then loads and parses a file into source and builds a fresh plan, and book commits that plan.
 * The static helpers query the open book's accounts and tables.
 */
#include "importfixture.h"

#include "data/constants.h"
#include "data/dbhelper.h"
#include "data/maccount.h"

ImportFixture::ImportFixture()
{
    path = env.dataDir() + QStringLiteral("Quorvane.db");
    Constants::getInstance()->setBookName(QStringLiteral("Quorvane.db"));
    // ready is true only when every step succeeded; && stops at the first failure, so no later
    // step runs on a book that did not open.
    ready = TestBook::copyTemplate(path) && TestBook::openDefault(path) && DBHelper::getInstance()->upgrade()
        && DBHelper::getInstance()->initDefaultData(QString());
    TestBook::resetRecordCaches();
}

QString ImportFixture::fixture(const QString& name)
{
    return QStringLiteral(QUORVANE_IMPORT_FIXTURES "/") + name;
}

bool ImportFixture::read(const QString& file, const ImportSource::Settings& settings, ValueParser::DateOrder order)
{
    error.clear();
    plan.reset(new ImportPlan);
    ImportSource::Settings used = settings;
    // The given order fills in only an unknown date order in the settings; build still receives
    // order itself, not the merged value.
    if (used.dateOrder == ValueParser::DateOrder::Unknown)
        used.dateOrder = order;
    if (!source.load(file, &error) || !source.parse(used, &error))
        return false;
    plan->build(source, order, settings.defaultAccount);
    return true;
}

bool ImportFixture::book(ImportPlan::Summary* summary)
{
    error.clear();
    return plan->book(summary, &error);
}

double ImportFixture::balance(const QString& accountName)
{
    for (const MAccount* account : *MAccount::get()) {
        if (account->getName() == accountName)
            return account->getBalance();
    }
    return -999999;
}

QString ImportFixture::balances()
{
    // The cache is cleared first so the listing reflects bills booked since the accounts were last
    // read; balance() does not clear it.
    MAccount::clearCache();
    QStringList parts;
    for (const MAccount* account : *MAccount::get())
        parts << account->getName() + QLatin1Char('=') + QString::number(account->getBalance(), 'f', 2);
    parts.sort();
    return parts.join(QLatin1Char(';'));
}

int ImportFixture::count(const QString& table)
{
    return scalar(QStringLiteral("select count(*) from ") + table).toInt();
}
