#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>

#include "servicestore/storesupport.h"

// The service's accounts on one connection of the store: each with its name, the user id its
// clients prefix their records with, and a salted PBKDF2 hash of its password.
class AccountStore {
public:
    // What the store keeps of an account to check a password against.
    struct Account {
        QString userId;
        QByteArray salt;
        QByteArray hash;
        int iterations = 0;
        qint64 number = 0;
    };

    explicit AccountStore(QSqlDatabase& db);

    // Creates an account with a salted hash of password; refused when the name is taken. *attempt
    // says how far it got.
    bool add(const QString& name, const QString& password, QString* error, StoreSupport::Attempt* attempt);
    // Reads the account named name into *account (left as it is when there is none); false when the
    // store cannot be read.
    bool find(const QString& name, Account* account, StoreSupport::Attempt* attempt);
    // The account's user id when password is its password, else "". An account that is not there
    // (no user id) takes as much work.
    static QString check(const Account& account, const QString& password);

private:
    QSqlDatabase& db;
};
