#pragma once

#include <QString>

#include <chrono>

// "[[Run 'program arguments']]" in a message's plain text stands for what the program
// writes: the lines of RESULT.TXT in the data folder, or its standard output when it
// writes no such file. Expanded once per job, on the template's own text, before any
// value of a record or a form is merged in, so such a value never reaches a command
// line. The program runs without a shell; one that outlives the time limit is killed.
inline constexpr std::chrono::milliseconds kRunCommandTimeLimit{std::chrono::seconds(60)};

QString ExpandRunCommand(const QString &text, std::chrono::milliseconds timeLimit = kRunCommandTimeLimit);
