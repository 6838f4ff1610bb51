#pragma once
// Typing into a password field, as rows of a Qt test: what is typed and what
// the field shows after it. Both windows' password fields take exactly the
// characters the device password can hold, so they share these rows.

#include <QString>
#include <QtTest>

namespace testing_support {

inline void AddPasswordTypingRows() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Russian letters and digits") << "пароль12"
                                                << "пароль12";
    QTest::newRow("Latin and the ends of both alphabets") << "ZzАЯая"
                                                          << "ZzАЯая";
    QTest::newRow("space and sign") << " !"
                                    << "";
    QTest::newRow("yo") << "ёЁ"
                        << "";
    QTest::newRow("Latin-1 letters") << "éÀ"
                                     << "";
    QTest::newRow("beyond both") << "€中"
                                 << "";
    QTest::newRow("mixed") << "aéb"
                           << "ab";
}

}  // namespace testing_support
