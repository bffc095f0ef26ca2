// Device identity: keys, display texts, the duplicate rule and matching against
// the supported-device table.
#include "TestProgramFolder.h"

#include "hid/UpgradeClass.h"

#include <hidapi.h>

#include <QtTest>

#include <memory>
#include <vector>

namespace {

// A hand-built enumeration list, as hidapi returns it.
class FakeEnumeration
{
public:
    // Appends one node to a singly linked list shaped like hidapi's enumeration result. Only the
    // pointers to product and path are stored, not copies, so both strings must outlive this
    // object; the default path "p" is a string literal and always does.
    void add(unsigned short vid, unsigned short pid, unsigned short page, unsigned short usage,
             const wchar_t *product, const char *path = "p")
    {
        // Each node is owned by m_nodes, so the list is freed with this object rather than through
        // hid_free_enumeration.
        auto node = std::make_unique<hid_device_info>();
        *node = hid_device_info{};
        node->path = const_cast<char *>(path);
        node->vendor_id = vid;
        node->product_id = pid;
        node->usage_page = page;
        node->usage = usage;
        node->product_string = const_cast<wchar_t *>(product);
        // Links the previous tail to the new node before the unique_ptr is moved. The vector may
        // reallocate and move its unique_ptrs, but the nodes themselves never move, so earlier
        // next pointers stay valid.
        if (!m_nodes.empty())
            m_nodes.back()->next = node.get();
        m_nodes.push_back(std::move(node));
    }
    // An empty list yields null, just as hidapi does when nothing is plugged in.
    const hid_device_info *head() const { return m_nodes.empty() ? nullptr : m_nodes.front().get(); }

private:
    std::vector<std::unique_ptr<hid_device_info>> m_nodes;
};

} // namespace

// A Qt Test object: each private slot is one test, and each slot ending in _data fills the rows
// that the slot of the same name, without the suffix, runs once per row.
class TestHidIdentity : public QObject
{
    Q_OBJECT

private slots:
    void keyAndDisplayText_data();
    void keyAndDisplayText();
    void duplicateRule_data();
    void duplicateRule();
    void unsupportedTwinsAreNoDuplicate();
    void lookAlikeCollection_data();
    void lookAlikeCollection();
    void emptyEnumeration();
    void tableMatching_data();
    void tableMatching();
    void lookupsOfTheNoDeviceEntry();
    void unpluggedDeviceKeepsItsRow();
    void everySupportedUnitListed();
};

void TestHidIdentity::keyAndDisplayText_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<int>("vid");
    QTest::addColumn<int>("pid");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("usage");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");

    // The key is vendor, product and page, each as four upper-case hex digits joined by
    // underscores; usage is left out. The display text appends "(0xVID/0xPID,0xPAGE,0xUSAGE)" to
    // the product name.
    QTest::newRow("row 1 device") << "DAC" << 0x32BB << 0x0004 << 0xFF32 << 0x0003 << "32BB_0004_FF32"
                                  << "DAC(0x32BB/0x0004,0xFF32,0x0003)" << "DAC";
    // Short values are zero-padded to four digits: pid 0x1 becomes 0001 and page 0xC becomes 000C,
    // giving "0A12_0001_000C".
    QTest::newRow("zero padded") << "Norvo Q9Z" << 0x0A12 << 0x1 << 0xC << 0x0 << "0A12_0001_000C"
                                 << "Norvo Q9Z(0x0A12/0x0001,0x000C,0x0000)" << "Norvo Q9Z";
    // With no product name the text begins with the parenthesis, and the name taken back from it
    // is empty.
    QTest::newRow("empty product") << "" << 0xFFFF << 0xABCD << 0xFF00 << 0x1 << "FFFF_ABCD_FF00"
                                   << "(0xFFFF/0xABCD,0xFF00,0x0001)" << "";
    // The name is cut at the first '(' of the text, so "Amp (v2)" comes back as "Amp ", trailing
    // blank included, not as the full product.
    QTest::newRow("name with parenthesis") << "Amp (v2)" << 0x32BB << 0x0004 << 0xFF32 << 0x3
                                           << "32BB_0004_FF32" << "Amp (v2)(0x32BB/0x0004,0xFF32,0x0003)"
                                           << "Amp ";
    // Characters outside ASCII pass through unchanged; the key depends only on the numbers.
    QTest::newRow("non-ASCII product") << "解码器" << 0x32BB << 0x0082 << 0xFF00 << 0x1 << "32BB_0082_FF00"
                                       << "解码器(0x32BB/0x0082,0xFF00,0x0001)" << "解码器";
}

void TestHidIdentity::keyAndDisplayText()
{
    QFETCH(QString, product);
    QFETCH(int, vid);
    QFETCH(int, pid);
    QFETCH(int, page);
    QFETCH(int, usage);
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(QString, name);

    // The numbers are passed as quint16, as the table columns hold them in int.
    QCOMPARE(UsbHidClass::deviceKey(quint16(vid), quint16(pid), quint16(page)), key);
    const QString display = UsbHidClass::displayText(product, quint16(vid), quint16(pid), quint16(page), quint16(usage));
    QCOMPARE(display, text);
    // deviceName works on the display text rather than on the product, so this checks the round
    // trip from text back to name.
    QCOMPARE(UsbHidClass::deviceName(display), name);
}

void TestHidIdentity::duplicateRule_data()
{
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("secondUsage");
    QTest::addColumn<bool>("duplicate");

    // In every row the first interface is 32BB/0004/FF32 with usage 3; only the second interface's
    // name and usage vary.
    QTest::newRow("maker's device twice") << "Norvo DAC" << 3 << true;
    // The name plays no part in the rule: the same four numbers count as a duplicate whatever the
    // letter case.
    QTest::newRow("maker's name in any case") << "nOrVo dac" << 3 << true;
    // Another collection of the device on the same page: the flashing program, told the
    // row's usage, cannot reach it.
    QTest::newRow("the maker's device with another usage") << "Norvo DAC" << 1 << false;
    // The flashing program is told the four numbers only: a second device with all four
    // of a supported row could be the one written, whatever its name.
    QTest::newRow("look-alike without the maker's name") << "Generic DAC" << 3 << true;
    // A different usage and a different name together are also no duplicate.
    QTest::newRow("no maker's name, other usage") << "Generic DAC" << 1 << false;
}

void TestHidIdentity::duplicateRule()
{
    QFETCH(QString, second);
    QFETCH(int, secondUsage);
    QFETCH(bool, duplicate);

    TestProgramFolder folder;
    UsbHidClass hid;
    // Declared before list, so its buffer outlives the list, which keeps only the pointer that
    // c_str() returns.
    const std::wstring secondWide = second.toStdWString();
    FakeEnumeration list;
    list.add(0x32BB, 0x0004, 0xFF32, 3, L"First", "first");
    list.add(0x32BB, 0x0004, 0xFF32, quint16(secondUsage), secondWide.c_str(), "second");
    // A third, unrelated interface with a null product string; its text and record are checked
    // below.
    list.add(0x0A12, 0x4007, 0xFF00, 1, nullptr, "third");

    QStringList texts;
    // The return value and m_duplicateFound must agree in every row.
    QCOMPARE(hid.deviceInfoToList(list.head(), texts), duplicate);
    QCOMPARE(hid.m_duplicateFound, duplicate);
    QCOMPARE(texts.size(), 3);  // every interface is listed, duplicates included
    // A null product string gives text that starts with the parenthesis.
    QCOMPARE(texts.at(2), QStringLiteral("(0x0A12/0x4007,0xFF00,0x0001)"));
    // Both 32BB interfaces share one key because usage is not part of it, so the two maps hold two
    // keys for three interfaces.
    QCOMPARE(hid.m_textByKey.size(), 2);
    // The first interface with a key is the one kept.
    QCOMPARE(hid.m_infoByKey.value(QStringLiteral("32BB_0004_FF32")).path, QStringLiteral("first"));
    // A null product string is stored as a null QString.
    QCOMPARE(hid.m_infoByKey.value(QStringLiteral("0A12_4007_FF00")).product, QString());

    // A rebuild starts from scratch.
    QVERIFY(!hid.deviceInfoToList(nullptr, texts));
    // The list passed in is cleared, not appended to, and the key map is emptied along with it.
    QVERIFY(texts.isEmpty());
    QVERIFY(hid.m_textByKey.isEmpty());
}

void TestHidIdentity::unsupportedTwinsAreNoDuplicate()
{
    // Two identical devices that no row flashes (two keyboards) block nothing.
    TestProgramFolder folder;
    UsbHidClass hid;
    FakeEnumeration list;
    // 0x1234/0x5678 matches no supported row, so identical four numbers on both interfaces do not
    // set the duplicate flag.
    list.add(0x1234, 0x5678, 0x0001, 6, L"Keyboard", "a");
    list.add(0x1234, 0x5678, 0x0001, 6, L"Keyboard", "b");
    QStringList texts;
    QVERIFY(!hid.deviceInfoToList(list.head(), texts));
}

void TestHidIdentity::lookAlikeCollection_data()
{
    QTest::addColumn<QStringList>("plugged");  // "dac:<path>" or "other-usage:<path>", in enumeration order
    QTest::addColumn<bool>("duplicate");
    // An empty listedPath means nothing supported is listed.
    QTest::addColumn<QString>("listedPath");

    // A collection with the DAC's vendor, product and page but another usage, listed
    // first, once took the key: the twins behind it went unnoticed.
    QTest::newRow("two DACs behind another collection")
        << QStringList{"other-usage:c", "dac:a", "dac:b"} << true << QString();
    // With a single DAC behind the other collection, the DAC is still found and listed with its
    // own path, "a".
    QTest::newRow("one DAC behind another collection") << QStringList{"other-usage:c", "dac:a"} << false << "a";
    // The order of the two interfaces must not change which one is listed.
    QTest::newRow("one DAC before another collection") << QStringList{"dac:a", "other-usage:c"} << false << "a";
    // The other collection alone shares the DAC's key but not its usage, so nothing is listed.
    QTest::newRow("the other collection alone") << QStringList{"other-usage:c"} << false << QString();
}

void TestHidIdentity::lookAlikeCollection()
{
    QFETCH(QStringList, plugged);
    QFETCH(bool, duplicate);
    QFETCH(QString, listedPath);

    TestProgramFolder folder;
    QJsonArray devices;
    for (const QString &entry : qAsConst(plugged)) {
        // section(':', 1) takes the text after the colon as the path; for example, "other-usage:c"
        // gives "c".
        QJsonObject device = TestProgramFolder::tovrekDevice(QStringLiteral("DAC"), entry.section(QLatin1Char(':'), 1));
        // Only the usage changes, to 1; vendor, product and page stay the DAC's, so the key is the
        // same.
        if (entry.startsWith(QLatin1String("other-usage")))
            device.insert(QStringLiteral("usage"), 0x0001);
        devices.append(device);
    }
    folder.setDevices(devices);
    // The state is read right after construction, so the simulated devices must be set before the
    // object is built.
    UpgradeClass upgrade;
    QCOMPARE(upgrade.m_duplicateFound, duplicate);
    // On a duplicate, nothing about the listing is checked.
    if (duplicate)
        return;

    // The listed text and record are those of the interface with the row's four
    // numbers: the usage the text shows is the one a flash is started with.
    const QString listed = upgrade.listSupportedDevices().value(0);
    if (listedPath.isEmpty()) {
        // The entry that listSupportedDevices gives when no supported device is found.
        QCOMPARE(listed, QStringLiteral("没有找到设备"));
        return;
    }
    QCOMPARE(listed, QStringLiteral("DAC(0x32BB/0x0004,0xFF32,0x0003)"));
    // Looks up the row through the listed text; both its path and its usage must come from the
    // interface with usage 3.
    const SupportedDevice row = upgrade.getSupportedDevice(listed);
    QCOMPARE(row.hidInfo.path, listedPath);
    QCOMPARE(row.usage, quint16(0x0003));
}

void TestHidIdentity::emptyEnumeration()
{
    TestProgramFolder folder;
    UpgradeClass upgrade;
    QVERIFY(upgrade.m_deviceTexts.isEmpty());
    QVERIFY(upgrade.m_infoByKey.isEmpty());
    QVERIFY(!upgrade.m_duplicateFound);
    // The path is preset so the test can see that a miss clears it rather than leaving it as it
    // was.
    HidDeviceInfo info;
    info.path = QStringLiteral("stale");
    // A lookup that finds nothing returns an empty text.
    QCOMPARE(upgrade.getDeviceInfo(0x32BB, 0x0004, 0xFF32, 3, info), QString());
    QCOMPARE(info.path, QString());
    // With nothing plugged, the list holds exactly one entry: the no-device text.
    QCOMPARE(upgrade.listSupportedDevices(), QStringList{QStringLiteral("没有找到设备")});
}

void TestHidIdentity::tableMatching_data()
{
    QTest::addColumn<QJsonArray>("devices");
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QString>("toolPath");
    QTest::addColumn<QString>("defaultVersion");

    // Both devices are plugged and the Velmora is enumerated first, yet only the DAC is listed,
    // because the listing follows the table's row order. The tool path and default version come
    // from that row.
    QTest::newRow("first row wins over a later one")
        << QJsonArray{TestProgramFolder::veldDevice(QStringLiteral("Velmora X")),
                      TestProgramFolder::tovrekDevice(QStringLiteral("DAC"))}
        << "DAC(0x32BB/0x0004,0xFF32,0x0003)" << "tovrek/tovrek" << "1.00";
    // The Velmora alone is listed through row 2.
    QTest::newRow("row 2") << QJsonArray{TestProgramFolder::veldDevice(QStringLiteral("Velmora X"))}
                           << "Velmora X(0x0A12/0x4007,0xFF00,0x0001)" << "VELD/VELD" << "0.02";
    // One product with two interfaces on pages 0x000C and 0xFF00 is listed once, through the FF00
    // interface that row 3 matches.
    QTest::newRow("both collections: listed once, through row 3")
        << QJsonArray{TestProgramFolder::veldDevice(QStringLiteral("Sorvik"), 0x1243, 0x000C, QStringLiteral("c")),
                      TestProgramFolder::veldDevice(QStringLiteral("Sorvik"), 0x1243, 0xFF00, QStringLiteral("f"))}
        << "Sorvik(0x0A12/0x1243,0xFF00,0x0001)" << "VELD/VELD" << "1.00";
    // The 0x000C interface alone is still found, through row 5.
    QTest::newRow("row 5 alone") << QJsonArray{TestProgramFolder::veldDevice(QStringLiteral("Sorvik"), 0x1243, 0x000C)}
                                 << "Sorvik(0x0A12/0x1243,0x000C,0x0001)" << "VELD/VELD" << "1.00";
    // Product id 0x9999 matches no row, so the list shows the no-device text and both lookups
    // return empty text.
    QTest::newRow("unsupported only")
        << QJsonArray{TestProgramFolder::veldDevice(QStringLiteral("Other"), 0x9999)} << "没有找到设备" << ""
        << "";
    // An empty product name still matches, since matching goes by the numbers.
    QTest::newRow("empty product name") << QJsonArray{TestProgramFolder::tovrekDevice(QString())}
                                        << "(0x32BB/0x0004,0xFF32,0x0003)" << "tovrek/tovrek" << "1.00";
}

void TestHidIdentity::tableMatching()
{
    QFETCH(QJsonArray, devices);
    QFETCH(QString, listed);
    QFETCH(QString, toolPath);
    QFETCH(QString, defaultVersion);

    TestProgramFolder folder;
    folder.setDevices(devices);
    UpgradeClass upgrade;
    QCOMPARE(upgrade.listSupportedDevices(), QStringList{listed});

    // Preset so the test can see that getToolPath writes the name only on a match, and then writes
    // the name taken from the listed text.
    QString name = QStringLiteral("unchanged");
    QCOMPARE(upgrade.getToolPath(listed, name), toolPath);
    QCOMPARE(name, toolPath.isEmpty() ? QStringLiteral("unchanged") : UsbHidClass::deviceName(listed));
    QCOMPARE(upgrade.getDefaultVersion(listed), defaultVersion);
    // The row found through the text must agree with getToolPath; on a match it also carries a
    // plugged interface's path.
    const SupportedDevice row = upgrade.getSupportedDevice(listed);
    QCOMPARE(row.toolPath, toolPath);
    if (!toolPath.isEmpty()) {
        QCOMPARE(row.name, UsbHidClass::deviceName(listed));
        QVERIFY(!row.hidInfo.path.isEmpty());
    }
}

void TestHidIdentity::lookupsOfTheNoDeviceEntry()
{
    TestProgramFolder folder;
    UpgradeClass upgrade;
    const QString entry = QStringLiteral("没有找到设备");
    QString name = QStringLiteral("kept");
    // The no-device text matches no row, so neither lookup writes to name.
    QCOMPARE(upgrade.getFirmwareVersion(entry, name), QString());
    QCOMPARE(upgrade.getToolPath(entry, name), QString());
    QCOMPARE(name, QStringLiteral("kept"));
    // A lookup that misses returns a row whose vendor id is 0.
    QCOMPARE(upgrade.getSupportedDevice(entry).vendorId, quint16(0));
    // Nothing to restart: told as a failure, and nothing is sent.
    QVERIFY(!upgrade.rebootDevice(entry));
    QVERIFY(folder.sentReports().isEmpty());
}

void TestHidIdentity::unpluggedDeviceKeepsItsRow()
{
    TestProgramFolder folder;
    folder.setDevices({TestProgramFolder::tovrekDevice(QStringLiteral("DAC"))});
    UpgradeClass upgrade;
    const QString listed = upgrade.listSupportedDevices().value(0);

    // Everything is unplugged and the enumeration is run again.
    folder.setDevices({});
    // enumerateDevices returns false when nothing is found.
    QVERIFY(!upgrade.enumerateDevices());
    QCOMPARE(upgrade.listSupportedDevices(), QStringList{QStringLiteral("没有找到设备")});
    // m_deviceByName keeps the DAC's row after the device is gone, so the default version below is
    // still answered for the text captured before unplugging.
    QVERIFY(upgrade.m_deviceByName.contains(QStringLiteral("DAC")));
    QCOMPARE(upgrade.getDefaultVersion(listed), QStringLiteral("1.00"));
}

// Every interface of a supported row is kept, units of one model included, in the order
// of the table's rows (the first is the window's device); other collections and
// unsupported interfaces are not.
void TestHidIdentity::everySupportedUnitListed()
{
    FakeEnumeration list;
    // Enumerated in this order, but expected back grouped by row: the BTDAC's row comes after the
    // DAC's.
    list.add(0x32BB, 0x0082, 0xFF00, 0x0001, L"BTDAC", "/dev/hidraw1");
    list.add(0x32BB, 0x0004, 0xFF32, 0x0003, L"DAC", "/dev/hidraw2");
    list.add(0x32BB, 0x0004, 0xFF32, 0x0001, L"DAC", "/dev/hidraw3");  // another collection
    list.add(0x046D, 0xC52B, 0x0001, 0x0006, L"Keyboard", "/dev/hidraw4");
    list.add(0x32BB, 0x0004, 0xFF32, 0x0003, L"DAC", "/dev/hidraw5");
    UsbHidClass hid;
    QStringList texts;
    QVERIFY(hid.deviceInfoToList(list.head(), texts));  // the two DACs are twins

    QStringList found;
    // Each unit carries its table row index, its display text and its enumeration record.
    for (const UsbHidClass::SupportedInterface &unit : qAsConst(hid.m_supportedInterfaces))
        found << QStringLiteral("%1 %2 %3").arg(unit.row).arg(UsbHidClass::deviceName(unit.text), unit.info.path);
    // The DAC row (0) keeps both units in enumeration order, hidraw2 before hidraw5, and the BTDAC
    // follows at row 3. hidraw3, which has another usage, and the keyboard are dropped.
    QCOMPARE(found, (QStringList{"0 DAC /dev/hidraw2", "0 DAC /dev/hidraw5", "3 BTDAC /dev/hidraw1"}));
}

QTEST_GUILESS_MAIN(TestHidIdentity)
#include "tst_hid_identity.moc"

