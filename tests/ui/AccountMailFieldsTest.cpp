/*
 * Drives the POP/IMAP account dialog through its protocol, security, port and folder widgets, and
 * checks both what they show and what applyMailSettings writes back. fieldsOf finds the widgets by
 * child order, placeholder and object name. The single test then changes them in sequence, so each
 * step relies on the state the previous one left.
 */
#include "ui/AccountDialogs.h"

#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <gtest/gtest.h>

namespace {

// Pointers to the dialog widgets under test. Any of them is null if its lookup fails, which the
// test asserts against before use.
struct MailFields {
    QComboBox *protocol, *security;
    QSpinBox *port;
    QLabel *warning;
    QLineEdit *folder;
};

MailFields fieldsOf(DlgPopAccount &dialog)
{
    const auto combos = dialog.findChildren<QComboBox *>();
    const auto edits = dialog.findChildren<QLineEdit *>();
    QLineEdit *folder = nullptr;
    for (QLineEdit *edit : edits)
        if (edit->placeholderText() == QLatin1String("INBOX"))
            folder = edit;
    // The first combo box is taken as protocol and the second as security, by child order.
    // QList::value returns null when fewer than two exist.
    return {combos.value(0), combos.value(1), dialog.findChild<QSpinBox *>(),
            dialog.findChild<QLabel *>(QStringLiteral("plainTextWarning")), folder};
}

TEST(AccountMailFields, ProtocolSecurityPortAndFolderAreEditedAndPlainTextIsWarnedOf)
{
    TempHome home;
    ScriptedPrompts prompts;
    KSTEmailAccount account;
    account.AccountType = kAccountTypePop;
    account.MailProtocol = kMailProtocolImap;
    account.MailSecurity = kMailSecurityTls;
    account.PortPOP = 110;  // what older accounts were stored with
    account.MailFolder = QStringLiteral("Lists/Bounces");
    DlgPopAccount dialog(account);
    const MailFields f = fieldsOf(dialog);
    ASSERT_TRUE(f.protocol && f.security && f.port && f.warning && f.folder);
    EXPECT_EQ(f.protocol->currentText(), QStringLiteral("IMAP"));
    EXPECT_EQ(f.security->currentText(), QStringLiteral("TLS (implicit)"));
    // The stored 110 is not shown: for IMAP with implicit TLS the expected port is 993.
    EXPECT_EQ(f.port->value(), 993);
    EXPECT_TRUE(f.folder->isEnabled());
    EXPECT_FALSE(f.warning->isVisibleTo(&dialog));

    // Choosing plain text shows the warning, and the standard port follows.
    f.security->setCurrentIndex(2);
    EXPECT_TRUE(f.warning->isVisibleTo(&dialog));
    EXPECT_EQ(f.warning->text(), QStringLiteral("Warning: without a secure connection your password and your mail "
                                                "cross the network as plain text."));
    EXPECT_EQ(f.port->value(), 143);
    // A port the user chose stays.
    f.port->setValue(1143);
    // Index 0 maps to kMailSecurityStartTls, as the applyMailSettings check below shows, and the
    // user's 1143 survives the switch.
    f.security->setCurrentIndex(0);
    EXPECT_FALSE(f.warning->isVisibleTo(&dialog));
    EXPECT_EQ(f.port->value(), 1143);

    KSTEmailAccount edited = account;
    dialog.applyMailSettings(edited);
    EXPECT_EQ(edited.MailProtocol, kMailProtocolImap);
    EXPECT_EQ(edited.MailSecurity, kMailSecurityStartTls);
    EXPECT_EQ(edited.PortPOP, 1143);
    EXPECT_EQ(edited.MailFolder, QStringLiteral("Lists/Bounces"));

    // POP3 has no folders: the field is off and nothing is stored.
    f.protocol->setCurrentIndex(0);
    EXPECT_FALSE(f.folder->isEnabled());
    dialog.applyMailSettings(edited);
    EXPECT_EQ(edited.MailProtocol, kMailProtocolPop3);
    EXPECT_TRUE(edited.MailFolder.isEmpty());
    // No prompt was raised during any of these edits.
    EXPECT_TRUE(prompts.texts().isEmpty());
}

} // namespace
