// The interface language: the first choice from the system locale (in child processes
// started with LANG and LC_ALL set) or the saved one, and the switch in the window.
#include "TestProgramFolder.h"

#include "app/Dialogs.h"
#include "app/MainFrame.h"
#include "TestWindow.h"
#include "app/ToolUpdate.h"
#include "frame/QUIWidget.h"
#include "release/ToolRelease.h"
#include "settings/ConfigFile.h"
#include "settings/Language.h"
#include "settings/ProgramFolder.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QJsonDocument>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>

#include <cstdio>

namespace {

// Builds a config file with only the language varied, so every test starts from the same four
// other settings. An empty string writes an empty "lang", which is how the rows with nothing saved
// are set up.
QByteArray configWithLang(const QString &lang)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("lang"), lang},
                                     {QStringLiteral("lastDir"), QString()},
                                     {QStringLiteral("productName"), QStringLiteral("NorvoUpgradeTool")},
                                     {QStringLiteral("theme"), QString()},
                                     {QStringLiteral("version"), QStringLiteral("1.2")}})
        .toJson();
}

QString savedLang(const TestProgramFolder &folder)
{
    // Reads the language back from the folder's config as the program left it. A missing key or an
    // unreadable file gives an empty string, because toString() of an undefined value is empty.
    return QJsonDocument::fromJson(folder.readConfig()).object().value(QStringLiteral("lang")).toString();
}

template<typename T> QString textOf(MainWindow &window, const char *name)
{
    // The found widget is used without a null check, so a wrong object name crashes the test
    // instead of failing one comparison.
    return window.findChild<T *>(QString::fromLatin1(name))->text();
}

// Child mode: builds the window in the given program folder and prints what it shows,
// then the updater's choice.
int probe(int argc, char **argv)
{
    // argv[2] is the program folder; main only calls probe when more than two arguments are given.
    QApplication application(argc, argv);
    // The override and the scripted dialogs are set before the window is built, so the window
    // reads the test folder's config and no dialog waits for a user.
    ProgramFolder::setOverride(QString::fromLocal8Bit(argv[2]));
    Dialogs::setScripted(true);
    TestWindow window;
    const QString shown = window.findChild<QComboBox *>(QStringLiteral("comboBox_lang"))->currentText() + QLatin1Char('\n')
                          + textOf<QPushButton>(window, "pushButton_localUpdate") + QLatin1Char('\n')
                          + Language::fromSystemLocale(Language::Caller::Updater) + QLatin1Char('\n');
    // Written as UTF-8 because the parent decodes standard output with fromUtf8.
    std::fputs(shown.toUtf8().constData(), stdout);
    return 0;
}

} // namespace

class TestLanguage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void firstChoice_data();
    void firstChoice();
    void switchRetranslatesEmptiesTheLogAndSaves_data();
    void switchRetranslatesEmptiesTheLogAndSaves();
    void switchRetitlesTheFrame();
    void installedCopyTitleFollowsTheInstalledConfig();
};

void TestLanguage::init()
{
    // init runs before every test function, so no test can block on a dialog.
    Dialogs::setScripted(true);
}

void TestLanguage::firstChoice_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("upgradeButton");
    // savedAfter is the language found in the config after the child's window was built, checked
    // after the child has exited.
    QTest::addColumn<QString>("savedAfter");
    // The updater follows the system whatever is saved, and says why.
    QTest::addColumn<QString>("updater");
    QTest::addColumn<QString>("updaterMessage");

    const QString trad = QStringLiteral("System language is Traditional Chinese");
    const QString simp = QStringLiteral("System language is Simplified Chinese");
    const QString neither = QStringLiteral("System language is neither Chinese nor English");
    // Example: with nothing saved, zh_TW picks Traditional Chinese. The window shows 繁体中文 and 本地升級
    // and saves 繁体中文, and the updater also chooses 繁体中文 with the Traditional message.
    QTest::newRow("Taiwan") << "zh_TW.UTF-8" << "" << "繁体中文" << "本地升級" << "繁体中文" << "繁体中文" << trad;
    QTest::newRow("Hong Kong") << "zh_HK.UTF-8" << "" << "繁体中文" << "本地升級" << "繁体中文" << "繁体中文" << trad;
    QTest::newRow("mainland") << "zh_CN.UTF-8" << "" << "简体中文" << "本地升级" << "简体中文" << "简体中文" << simp;
    QTest::newRow("German") << "de_DE.UTF-8" << "" << "English" << "Upgrade" << "English" << "English" << neither;
    QTest::newRow("American") << "en_US.UTF-8" << "" << "English" << "Upgrade" << "English" << "English"
                              << "System language is English";
    // A saved choice overrides the locale for the window only; the updater column still follows
    // the locale.
    QTest::newRow("saved English on a Chinese system")
        << "zh_TW.UTF-8" << "English" << "English" << "Upgrade" << "English" << "繁体中文" << trad;
    QTest::newRow("saved Traditional on a German system")
        << "de_DE.UTF-8" << "繁体中文" << "繁体中文" << "本地升級" << "繁体中文" << "English" << neither;
    // No catalogue: the source texts show under the first entry, and nothing is saved.
    QTest::newRow("saved name of no language")
        << "zh_CN.UTF-8" << "Deutsch" << "English" << "本地升级" << "Deutsch" << "简体中文" << simp;
}

void TestLanguage::firstChoice()
{
    QFETCH(QString, locale);
    QFETCH(QString, saved);
    QFETCH(QString, box);
    QFETCH(QString, upgradeButton);
    QFETCH(QString, savedAfter);
    QFETCH(QString, updater);
    QFETCH(QString, updaterMessage);

    TestProgramFolder folder;
    // The config is written before the child starts, because the child reads it while building its
    // window.
    folder.writeConfig(configWithLang(saved));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LANG and LC_ALL are both set to the row's locale, and the parent's LANGUAGE is removed so it
    // does not reach the child.
    environment.insert(QStringLiteral("LANG"), locale);
    environment.insert(QStringLiteral("LC_ALL"), locale);
    environment.remove(QStringLiteral("LANGUAGE"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=true"));
    child.setProcessEnvironment(environment);
    // Runs this same test binary with --probe; main sends that to probe() instead of the tests.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--probe"), folder.path()});
    // A child that does not finish within 60 seconds fails the row.
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);

    // value() gives an empty string for a missing line instead of asserting, so short output fails
    // as a plain comparison.
    const QStringList shown = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    QCOMPARE(shown.value(0), box);
    QCOMPARE(shown.value(1), upgradeButton);
    QCOMPARE(savedLang(folder), savedAfter);
    QCOMPARE(shown.value(2), updater);
    QVERIFY(QString::fromUtf8(child.readAllStandardError()).contains(updaterMessage));
}

void TestLanguage::switchRetranslatesEmptiesTheLogAndSaves_data()
{
    QTest::addColumn<QJsonArray>("devices");
    QTest::addColumn<QString>("englishEntry");
    QTest::addColumn<QString>("traditionalEntry");

    // A listed device shows the same entry in both languages; only the no-device placeholder is
    // translated.
    const QString dac = QStringLiteral("DAC(0x32BB/0x0004,0xFF32,0x0003)");
    QTest::newRow("no device") << QJsonArray{} << "Device not found" << "設備沒有找到";
    QTest::newRow("device listed") << QJsonArray{TestProgramFolder::tovrekDevice(QStringLiteral("DAC"))} << dac << dac;
}

void TestLanguage::switchRetranslatesEmptiesTheLogAndSaves()
{
    QFETCH(QJsonArray, devices);
    QFETCH(QString, englishEntry);
    QFETCH(QString, traditionalEntry);

    TestProgramFolder folder;
    // Devices and the English config are set before the window exists, because the window reads
    // them when it is built.
    folder.setDevices(devices);
    folder.writeConfig(configWithLang(QStringLiteral("English")));
    TestWindow window;
    auto *languages = window.findChild<QComboBox *>(QStringLiteral("comboBox_lang"));
    auto *deviceList = window.findChild<QComboBox *>(QStringLiteral("comboBox_deviceList"));
    QCOMPARE(languages->currentText(), QStringLiteral("English"));
    QCOMPARE(textOf<QPushButton>(window, "btn_download"), QStringLiteral("Network Upgrade"));
    QCOMPARE(deviceList->currentText(), englishEntry);
    // Called by name through the meta-object, so insertStringToFirstLine must stay invokable. The
    // entry it adds must be gone after the switch.
    QMetaObject::invokeMethod(&window, "insertStringToFirstLine", Q_ARG(QString, QStringLiteral("older entry")));

    // Index 2 is Traditional Chinese; items 0 and 1, English and Simplified Chinese, are checked
    // at the end.
    languages->setCurrentIndex(2);

    QCOMPARE(textOf<QPushButton>(window, "btn_download"), QStringLiteral("網絡升級"));
    QCOMPARE(textOf<QPushButton>(window, "pushButton_reboot"), QStringLiteral("重啟"));
    QCOMPARE(textOf<QLabel>(window, "label"), QStringLiteral("設備列表"));
    // After the switch the log holds exactly one entry, the translated upgrade notes; the older
    // entry is not kept.
    QCOMPARE(logEntries(window.findChild<QTextEdit *>(QStringLiteral("textEdit_info"))),
             QStringList{QStringLiteral("升級注意：\n1.USB 線直接連接電腦和解碼設備，中間不要加 USB 集線器或其他設備.\n"
                                        "2.請暫時關閉電腦上的音樂播放軟件或其他有音樂輸出的軟件，避免升級過程還在播放音樂.\n"
                                        "3. 升級開始後，請勿關閉軟件或斷開設備連接！如果發生錯誤，請重新插拔設備再進行升級.")});
    // The device list is rebuilt with its one entry, not added to.
    QCOMPARE(deviceList->count(), 1);
    QCOMPARE(deviceList->currentText(), traditionalEntry);
    // The switch writes the new language to the config at once.
    QCOMPARE(savedLang(folder), QStringLiteral("繁体中文"));
    // The language box names each language in its own words, whatever is loaded.
    QCOMPARE(languages->itemText(0), QStringLiteral("English"));
    QCOMPARE(languages->itemText(1), QStringLiteral("简体中文"));
}

void TestLanguage::switchRetitlesTheFrame()
{
    TestProgramFolder folder;
    folder.writeConfig(configWithLang(QStringLiteral("English")));
    auto *window = new TestWindow;
    QScopedPointer<QUIWidget> frame(createMainFrame(window, QStringLiteral("1.2")));
    // The title joins the product's display name and the version passed to createMainFrame.
    QCOMPARE(frame->getTitle(), QStringLiteral("Norvo USB DFU Tool-1.2"));

    window->findChild<QComboBox *>(QStringLiteral("comboBox_lang"))->setCurrentIndex(2);

    QCOMPARE(frame->getTitle(), QStringLiteral("諾沃升級工具-1.2"));
    QStringList themes;
    // The theme menu on btnMenu must be retranslated as well. On failure the message lists the
    // entries that were found.
    for (QAction *action : frame->findChild<QToolButton *>(QStringLiteral("btnMenu"))->actions())
        themes << action->text();
    QVERIFY2(themes.contains(QStringLiteral("藍色")), qPrintable(themes.join(QLatin1Char(','))));
    frame.reset();
    // The global is cleared after the frame is deleted, so later tests cannot reach the deleted
    // frame through it.
    g_mainFrame = nullptr;
}

// An installed copy's release check only informs; its title must still carry the version,
// and after a package upgrade the new one, while the user's own settings stay.
void TestLanguage::installedCopyTitleFollowsTheInstalledConfig()
{
    // Test mode makes QStandardPaths use test locations. It is turned on before dataPath is read,
    // so the clean-up cannot touch the user's real folders.
    QStandardPaths::setTestModeEnabled(true);
    TestProgramFolder folder;
    // An empty marker file is enough to make the folder count as an installed copy.
    folder.writeFile(ProgramFolder::installedMarker(), "");
    const QString data = ProgramFolder::dataPath();
    // Cleared first so settings left by an earlier run cannot change the titles checked here.
    QDir(data).removeRecursively();
    // The guard removes the data folder and turns test mode off even when a comparison returns
    // early.
    const auto restore = qScopeGuard([data] {
        QDir(data).removeRecursively();
        QStandardPaths::setTestModeEnabled(false);
    });
    const auto installed = [&](const char *version) {
        // The installed config always saves Simplified Chinese; only the version changes between
        // the two starts.
        folder.writeConfig(QByteArray(R"({"lang":"简体中文","lastDir":"","productName":"NorvoUpgradeTool","theme":"","version":")")
                           + version + R"("})");
    };
    // As the tool starts: the data folder, the window, the update offer, then the frame.
    const auto start = [] {
        ProgramFolder::prepareDataFolder();
        auto *window = new TestWindow;
        offerToolUpdate(*window);
        // The frame's version comes from g_appConfig after prepareDataFolder and offerToolUpdate
        // have run.
        return createMainFrame(window, g_appConfig.version);
    };

    installed("1.0");
    QScopedPointer<QUIWidget> frame(start());
    // First start: the title follows the installed 1.0 config in Simplified Chinese.
    QCOMPARE(frame->getTitle(), QStringLiteral("诺沃升级工具-1.0"));
    frame->findChild<QComboBox *>(QStringLiteral("comboBox_lang"))->setCurrentIndex(2);
    QCOMPARE(frame->getTitle(), QStringLiteral("諾沃升級工具-1.0"));
    frame.reset();

    installed("1.1");
    frame.reset(start());
    // After the package moves to 1.1, the title shows the new version but keeps the user's
    // Traditional Chinese from the earlier switch.
    QCOMPARE(frame->getTitle(), QStringLiteral("諾沃升級工具-1.1"));
    frame.reset();
    AppConfig user;
    QVERIFY(ConfigFile::read(ConfigFile::defaultPath(), user));
    QCOMPARE(user.version, QStringLiteral("1.1"));
    // The user's own config at the default path takes the new version but keeps the language the
    // user chose.
    QCOMPARE(user.lang, QStringLiteral("繁体中文"));
}

int main(int argc, char **argv)
{
    // With --probe and a folder argument, this binary acts as the child for firstChoice.
    if (argc > 2 && qstrcmp(argv[1], "--probe") == 0)
        return probe(argc, argv);
    // A QApplication, not a QCoreApplication, because the tests build widgets.
    QApplication application(argc, argv);
    TestLanguage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_language.moc"
