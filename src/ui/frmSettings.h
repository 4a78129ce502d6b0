#pragma once

#include <QMainWindow>

// The main window. Closing it hides it while the tray icon stays; without a tray
// there would be no way back, so closing it then exits the program.
class frmSettings : public QMainWindow
{
    Q_OBJECT
public:
    explicit frmSettings(bool hasTray, QWidget *parent = nullptr);
    bool HasExited() const { return m_hasExited; }
    void showStatus(const QString &text);
    void Exit();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool m_hasTray;
    bool m_hasExited = false;
};
