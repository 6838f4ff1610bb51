#pragma once
// Typing into the parameter grid's password editor, as rows of a Qt test:
// what is typed and what the field shows after it. The editor takes exactly
// the characters the device password can hold.

#include <QString>
#include <QtTest>

namespace testing_support {

// The last column is the last character refused, empty when none was.
inline void AddPasswordTypingRows() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("refused");
    QTest::newRow("Russian letters and digits") << "пароль12"
                                                << "пароль12"
                                                << "";
    QTest::newRow("Latin and the ends of both alphabets") << "ZzАЯая"
                                                          << "ZzАЯая"
                                                          << "";
    QTest::newRow("space and signs") << " pa-kto!~"
                                     << " pa-kto!~"
                                     << "";
    QTest::newRow("yo") << "ёЁ"
                        << ""
                        << "Ё";
    QTest::newRow("Latin-1 letters") << "éÀ"
                                     << ""
                                     << "À";
    QTest::newRow("beyond both") << "€中"
                                 << ""
                                 << "中";
    QTest::newRow("mixed") << "aéb"
                           << "ab"
                           << "é";
}

}  // namespace testing_support
