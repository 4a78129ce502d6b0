#pragma once

#include "lists/AddressListSetup.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;

// "Address List Options": which list the campaign uses, and which of its columns hold
// the address, the follow-up progress and the next mailing date. OK saves the campaign.
class DlgAddressListOptions : public QDialog
{
    Q_OBJECT
public:
    explicit DlgAddressListOptions(FollowUpList &campaign, QWidget *parent = nullptr);
    void accept() override;

    QComboBox *fieldList(AddressListOptions::FieldList list) const { return m_lists[int(list)]; }
    QCheckBox *negativeListBox() const { return m_negative; }
    QCheckBox *duplicatesBox() const { return m_duplicates; }

Q_SIGNALS:
    // "Select...": the caller runs the list choice and reopens the options.
    void selectListRequested();

private:
    void choose(AddressListOptions::FieldList list);
    void showField(AddressListOptions::FieldList list);

    FollowUpList &m_campaign;
    AddressListOptions m_options;
    QComboBox *m_lists[3];
    QCheckBox *m_duplicates;
    QCheckBox *m_negative;
};
