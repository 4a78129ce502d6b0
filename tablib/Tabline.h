#pragma once

#include <QWidget>

// A strip of trapezoid tabs hanging from a line.
class Tabline : public QWidget
{
    Q_OBJECT
public:
    explicit Tabline(QWidget *parent = nullptr);

    QString Captions() const;
    void setCaptions(const QString &captions);
    int ActiveTab() const { return m_activeTab; }
    void setActiveTab(int index);

Q_SIGNALS:
    void Click(bool actualClick);

private:
    QStringList m_captions;
    int m_activeTab = 0;
};
