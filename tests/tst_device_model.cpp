// What a device's name tells: its model, whether a file names that model, and whether
// the maker's PEQ tool serves it.
#include "device/DeviceModel.h"

#include <QtTest>

// Table-driven checks of the free functions modelNamedIn, modelOfName and hasPeqTool. modelNamedIn
// must find the model in the file-name part of a path only as a standalone, case-sensitive token.
// modelOfName strips a leading maker prefix from a device name, and hasPeqTool decides from the
// name whether the PEQ tool applies.
class TestDeviceModel : public QObject
{
    Q_OBJECT

private slots:
    void modelNamedIn_data();
    void modelNamedIn();
    void namesOfTheMaker_data();
    void namesOfTheMaker();
};

void TestDeviceModel::modelNamedIn_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("named");

    QTest::newRow("the model, then its version") << "DAC" << "DAC_v2.bin" << true;
    // A letter before the match continues the word, so a model that only ends a longer name does
    // not count.
    QTest::newRow("another model ending in it") << "DAC" << "BTDAC_v2.bin" << false;
    QTest::newRow("a hyphen after it") << "DAC" << "DAC-v2.bin" << true;
    QTest::newRow("the version first") << "DAC" << "v2_DAC.bin" << true;
    QTest::newRow("another model beginning with it") << "DAC" << "DACX.bin" << false;
    // A digit after the model also continues the token, unlike "_" or "-".
    QTest::newRow("a digit after it") << "DAC" << "DAC2.bin" << false;
    // Folder parts, with either slash style, are ignored: only the file name is searched.
    QTest::newRow("the model in a folder only") << "DAC" << "/fw/DAC/BTDAC.bin" << false;
    QTest::newRow("the model in a Windows folder only") << "DAC" << "C:\\fw\\DAC\\BTDAC.bin" << false;
    QTest::newRow("the file in the model's folder") << "DAC" << "/fw/DAC/DAC_v2.bin" << true;
    // A failed match inside a longer word does not end the search; the later standalone occurrence
    // is found.
    QTest::newRow("a later occurrence stands alone") << "DAC" << "BTDAC_to_DAC.bin" << true;
    QTest::newRow("other letter case") << "DAC" << "dac_v2.bin" << false;
    QTest::newRow("a model with a blank") << "Velmora X" << "Velmora X_1.06.bin" << true;
    // Blanks in the model must appear literally in the file name.
    QTest::newRow("a model with a blank, written without") << "Velmora X" << "VelmoraX_1.06.bin" << false;
    // An empty model never matches, even against an empty name.
    QTest::newRow("empty model") << "" << "DAC_v2.bin" << false;
    QTest::newRow("empty model, empty name") << "" << "" << false;
}

void TestDeviceModel::modelNamedIn()
{
    QFETCH(QString, model);
    QFETCH(QString, file);
    QFETCH(bool, named);

    // The leading :: calls the global free function rather than the test slot of the same name.
    QCOMPARE(::modelNamedIn(model, file), named);
}

void TestDeviceModel::namesOfTheMaker_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("peqTool");

    QTest::newRow("the maker's prefix") << "Norvo Q9Z" << "Q9Z" << false;
    QTest::newRow("the maker's other prefix") << "VORURODIRORI Q9Z" << "Q9Z" << false;
    QTest::newRow("no prefix") << "DAC" << "DAC" << false;
    // Only a leading prefix is removed; the maker's name later in the string is kept.
    QTest::newRow("the maker's name elsewhere stays") << "DAC Norvo Edition" << "DAC Norvo Edition" << false;
    QTest::newRow("a PEQ family") << "Velmora V2" << "Velmora V2" << true;
    // The family is recognised after the prefix, so hasPeqTool does not need the family at the
    // start of the full name.
    QTest::newRow("a PEQ family after the prefix") << "Norvo Tarnik One" << "Tarnik One" << true;
    QTest::newRow("a PEQ family's name inside another word") << "Sorviks" << "Sorviks" << false;
    QTest::newRow("a PEQ family in other letter case") << "velmora" << "velmora" << false;
    QTest::newRow("no name") << "" << "" << false;
}

void TestDeviceModel::namesOfTheMaker()
{
    QFETCH(QString, name);
    QFETCH(QString, model);
    QFETCH(bool, peqTool);

    QCOMPARE(modelOfName(name), model);
    QCOMPARE(hasPeqTool(name), peqTool);
}

QTEST_GUILESS_MAIN(TestDeviceModel)
#include "tst_device_model.moc"
