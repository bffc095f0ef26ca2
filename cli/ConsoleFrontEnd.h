#pragma once

#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "session/SessionPorts.h"
#include "session/SessionView.h"
#include "session/UpgradeSession.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>

#include <optional>

// Presents the upgrade session on a terminal: runs one command, and finishes with the
// status the exit table gives for how its flow ended.
class ConsoleFrontEnd : public QObject, private SessionView
{
    Q_OBJECT

public:
    ConsoleFrontEnd(const CommandLine &line, SessionPorts &ports, QObject *parent = nullptr);
    ~ConsoleFrontEnd() override;

    // Runs the command inside the event loop; finished() tells its exit status.
    void start();
    // A removal the system told: the device waited for after its flash may come back on
    // its old node before the next look.
    void deviceChanged(const DeviceChange &change) { m_session.noteDeviceChange(change); }
    // Where the command writes (a test redirects it).
    Console &console() { return m_console; }

    // The version of the JSON documents' shape (docs/schema/); raised when a key is
    // removed or changes its meaning or type, not when one is added.
    static constexpr int kSchemaVersion = 1;
    // The document with its "schema" key.
    static QJsonObject stamped(QJsonObject document);
    // The one JSON document of a failure: {"error": {"code", "reason", "message"}} added
    // to what the command knew so far.
    // signal: the one that stopped the command (Interrupted).
    static QJsonObject errorDocument(const FlowEnd &end, QJsonObject known = QJsonObject(), int signal = 2);
    static QString jsonText(const QJsonDocument &document);

signals:
    void finished(int status);

private:
    void run();
    void dispatch();
    void finish(const FlowEnd &end);
    // An end the front end tells itself (a refused question, an interrupt), with what the
    // session knows of the device at that moment.
    void finish(FlowEnd::Kind kind, const QString &detail);
    void lookupDone(const FlowEnd &end);
    void onInterrupt();
    bool confirm(const QString &question);
    void printDevices();
    // The device --device names (by serial or path), else the only one; the unit it
    // matched is followed by its row and serial when it comes back at another path.
    DeviceIdentity choose(const QVector<DeviceIdentity> &devices);
    // The devices whose serial number or path is the --device argument.
    QVector<DeviceIdentity> namedDevices(const QVector<DeviceIdentity> &devices) const;
    // Several devices and none named (or a serial several share), or a name that matches
    // none: the end that refuses the command, with the devices listed.
    std::optional<FlowEnd> choiceRefusal() const;
    QString deviceLine(const DeviceIdentity &device, const QString &version) const;
    QJsonArray deviceList(const QVector<QString> &versions) const;
    void printDeviceList(const QVector<QString> &versions);
    // The confirmation: which device, from which version to which, with which file.
    QString confirmationText(const QString &versionTo, const QString &file) const;
    // A result goes to standard output (in text mode); a notice to standard error.
    enum class Channel { Result, Notice };
    void say(const QString &text, Channel channel);
    // The command's document, from how its flow ended.
    QJsonObject documentOf(const FlowEnd &end) const;

    // SessionView
    void showDevices(const QVector<DeviceIdentity> &devices, bool duplicate) override;
    void showEntry(const QString &text, Entry kind) override;
    void showBox(Box kind, const QString &text) override;
    bool askYesNo(const QString &text) override;
    bool askQuestion(const QString &text) override;
    void setBusy(bool busy) override;
    void showProgress(int percent) override;
    QString chooseFirmwareFile() override;
    void flowEnded(const FlowEnd &end) override;

    CommandLine m_line;
    Console m_console;
    UpgradeSession m_session;

    bool m_finished = false;
    bool m_waitingForLookup = false;
    // The flow's entries are told on the terminal (not the lookup's release notes,
    // which the command prints itself).
    bool m_echo = false;
    qint64 m_downloadSize = -1;
    QElapsedTimer m_downloadClock;
    DeviceIdentity m_chosen;
};
