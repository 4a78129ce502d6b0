#pragma once

#include "lists/AddressListSetup.h"

#include <QDialog>

class QTableWidget;

// "Edit Default Values": each column of the list beside its default; OK stores them in
// the campaign and saves it.
class DlgDefaultValues : public QDialog
{
    Q_OBJECT
public:
    DlgDefaultValues(FollowUpList &campaign, const QStringList &columns, QWidget *parent = nullptr);
    QList<DefaultValueRow> rows() const;
    void accept() override;

private:
    FollowUpList &m_campaign;
    QTableWidget *m_table;
};
