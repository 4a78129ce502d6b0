#pragma once

#include <QSplashScreen>
#include <QTimer>

// The start-up picture; closes itself once the start is complete.
class frmSplash : public QSplashScreen
{
    Q_OBJECT
public:
    static constexpr int kPollInterval = 1000;
    frmSplash();

private:
    QTimer m_timer;
};
