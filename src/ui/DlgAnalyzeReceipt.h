#pragma once

#include "inbox/FormHandler.h"

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;

// Builds a form definition from a pasted sample receipt: one item per labelled line.
class DlgAnalyzeReceipt : public QDialog
{
    Q_OBJECT
public:
    explicit DlgAnalyzeReceipt(const QString &delimiter, QWidget *parent = nullptr);

    void setSample(const QString &text);
    QString sample() const;
    QString delimiter() const;
    // Copies the clipboard's text into the sample box.
    void pasteSample();
    QStringList GetListOfFields() const;
    // Whether the sample is an XML receipt, which the definition reads by element names.
    bool isXml() const { return IsXmlReceipt(sample()); }
    // The items for a list with the given columns.
    QList<FormHandlerItem> items(const QStringList &columns) const;
    bool GetResult() const { return m_result; }
    void accept() override;

private:
    QPlainTextEdit *m_sample;
    QLineEdit *m_delimiter;
    bool m_result = false;
};
