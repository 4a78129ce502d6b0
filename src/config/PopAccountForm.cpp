/*
 * Moves a POP3 account between the account object and the dialog fields, and decides which
 * required field, if any, keeps OK from accepting. FromAccount fills the form, MissingField and
 * MissingFieldMessage check it, and ApplyTo writes it back.
 */
#include "config/PopAccountForm.h"

#include "core/AddressParts.h"

PopAccountForm PopAccountForm::FromAccount(const KSTEmailAccount &account)
{
    PopAccountForm form;
    // The stored "Name <address>" is split back into its two parts.
    form.name = GetNamePartOrEmpty(account.EmailAddress);
    form.address = GetAddressPart(account.EmailAddress);
    form.popServer = account.POPServer;
    form.user = account.POPUser;
    form.password = account.POPPassword;
    // The dialog's checkbox is the inverse of DeleteMessages.
    form.leaveMessagesOnServer = !account.DeleteMessages;
    return form;
}

PopAccountForm::Field PopAccountForm::MissingField() const
{
    // The address is checked before the server, so when both are blank only the address message
    // shows. Blanks alone count as empty.
    if (address.trimmed().isEmpty())
        return Field::Address;
    if (popServer.trimmed().isEmpty())
        return Field::PopServer;
    return Field::None;
}

QString PopAccountForm::MissingFieldMessage(Field field)
{
    switch (field) {
    case Field::Address: return QStringLiteral("Please enter your email address");
    case Field::PopServer: return QStringLiteral("Please enter your POP3 server");
    case Field::None: break;
    }
    return QString();
}

void PopAccountForm::ApplyTo(KSTEmailAccount &account) const
{
    // Name and address are trimmed and joined. An empty name gives " <address>", with a leading
    // space.
    account.EmailAddress = name.trimmed() + QStringLiteral(" <") + address.trimmed() + QLatin1Char('>');
    account.POPServer = popServer.trimmed();
    account.POPUser = user;
    account.POPPassword = password;
    account.AccountType = kAccountTypePop;
    account.DeleteMessages = !leaveMessagesOnServer;
}
