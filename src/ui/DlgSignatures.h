#pragma once

#include "messages/Signatures.h"

#include <QDialog>

class QListWidget;
class QPlainTextEdit;

// "Edit Signatures": the plain-text signatures messages insert by name. OK rewrites the
// signature file; Cancel leaves it as it was.
class DlgSignatures : public QDialog
{
    Q_OBJECT
public:
    explicit DlgSignatures(QWidget *parent = nullptr);

    const QList<Signature> &signatures() const { return m_signatures; }
    void accept() override;

private:
    void showSelected();
    void storeText();
    void addSignature();
    void deleteSignature();
    qsizetype selectedIndex() const;

    QList<Signature> m_signatures;
    QListWidget *m_names;
    QPlainTextEdit *m_text;
};
