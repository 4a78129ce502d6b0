#pragma once

#include <QString>

#include <optional>

class QWidget;

// What the first-use wizard sets up: the sender and the delivery-service login. The
// login becomes the program's default delivery-service login and the default e-mail
// account, so the first mailing goes out through an account that can deliver.
struct FirstUseSetup {
    QString senderName;
    QString senderAddress;
    QString user;
    QString password;

    // The login that scripts/run provisioned for the bundled service, if any.
    static FirstUseSetup Stored();
    // The first problem with the entries, as the wizard tells it; nothing when usable.
    std::optional<QString> Problem() const;
    // "Name <address>", or the bare address without a name.
    QString SenderLine() const;
    // Saves the login, makes its account the default one and records the program as set up.
    bool Apply() const;
};

// The wizard; true when the user completed it and the setup was saved.
bool RunFirstUseWizardDialog(QWidget *parent);
