#pragma once

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Points ORBELLE_HOME at a fresh temporary folder for the test's lifetime, so no test
// touches a real user's settings or files.
class TempHome
{
public:
    TempHome();
    ~TempHome();
    QString path() const { return m_dir.path(); }
    // A file path inside the folder.
    QString file(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious;
};

// Fixture giving each test its own data folder.
class DataFolderTest : public ::testing::Test
{
protected:
    TempHome home;
};
