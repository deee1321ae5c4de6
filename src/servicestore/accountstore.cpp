#include "servicestore/accountstore.h"

#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

using StoreSupport::Attempt;
using StoreSupport::exec;
using StoreSupport::nowText;

namespace {

// PBKDF2 rounds for new accounts. Every request checks the password, so this stays moderate; each
// account keeps the count it was made with.
const int hashIterations = 10000;
const int saltBytes = 16;

QByteArray passwordHash(const QString& password, const QByteArray& salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, iterations, 32);
}

bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

} // namespace

AccountStore::AccountStore(QSqlDatabase& db)
    : db(db)
{
}

bool AccountStore::add(const QString& name, const QString& password, QString* error, Attempt* attempt)
{
    *attempt = Attempt::FailedFirst;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("select count(*) from users where name=?"));
    query.addBindValue(name);
    if (!exec(query) || !query.next()) {
        *error = QStringLiteral("the store cannot be read: %1").arg(query.lastError().text());
        return false;
    }
    *attempt = Attempt::Failed;
    if (query.value(0).toInt() > 0) {
        *error = QStringLiteral("an account named \"%1\" exists").arg(name);
        return false;
    }
    QByteArray salt(saltBytes, '\0');
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    // 34 characters and "00": the clients drop the last two to prefix the ids of their default
    // records, which then have the 36 characters of every other record id.
    const QString userId = QUuid::createUuid().toString(QUuid::WithoutBraces).left(34) + QStringLiteral("00");
    query.prepare(QStringLiteral("insert into users (name, user_id, salt, hash, iterations, created) "
                                 "values (?,?,?,?,?,?)"));
    query.addBindValue(name);
    query.addBindValue(userId);
    query.addBindValue(salt);
    query.addBindValue(passwordHash(password, salt, hashIterations));
    query.addBindValue(hashIterations);
    query.addBindValue(nowText());
    if (!exec(query)) {
        *error = query.lastError().text();
        return false;
    }
    *attempt = Attempt::Done;
    return true;
}

bool AccountStore::find(const QString& name, Account* account, Attempt* attempt)
{
    *attempt = Attempt::FailedFirst;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("select user_id, salt, hash, iterations, account from users where name=?"));
    query.addBindValue(name);
    if (!exec(query))
        return false;
    *attempt = Attempt::Done;
    if (query.next()) {
        account->userId = query.value(0).toString();
        account->salt = query.value(1).toByteArray();
        account->hash = query.value(2).toByteArray();
        account->iterations = query.value(3).toInt();
        account->number = query.value(4).toLongLong();
    }
    return true;
}

QString AccountStore::check(const Account& account, const QString& password)
{
    if (account.userId.isEmpty()) {
        // As much work as for a known name, so that the time of a refusal does not tell which names
        // have accounts: the password is hashed with a fixed salt and compared all the same.
        static const QByteArray dummySalt(saltBytes, '\x5a');
        static const QByteArray dummyHash(32, '\0');
        sameBytes(passwordHash(password, dummySalt, hashIterations), dummyHash);
        return QString();
    }
    if (!sameBytes(passwordHash(password, account.salt, account.iterations), account.hash))
        return QString();
    return account.userId;
}
