/*
 * Routes every message box, file chooser and URL open either to Qt or, in scripted mode, to queues
 * filled in advance. In scripted mode each request is appended to s_shown and answered in first-in
 * first-out order from s_answers or s_fileNames. An empty queue gives a fallback: Ok for notices,
 * No for questions and an empty string for files. setScripted empties all three lists, so answers
 * must be queued after it is called, and takeShown hands over the record and clears it.
 */
#include "app/Dialogs.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

bool Dialogs::s_scripted = false;
QQueue<QMessageBox::StandardButton> Dialogs::s_answers;
QQueue<QString> Dialogs::s_fileNames;
QList<Dialogs::Shown> Dialogs::s_shown;

// Records the request before answering, so a box closed by its fallback still appears in
// takeShown. All box kinds share one answer queue: after queueAnswer(Yes), a critical box followed
// by a question gives the critical box Yes and the question No.
QMessageBox::StandardButton Dialogs::scriptedAnswer(const Shown &request,
                                                    QMessageBox::StandardButton fallback)
{
    s_shown.append(request);
    return s_answers.isEmpty() ? fallback : s_answers.dequeue();
}

QMessageBox::StandardButton Dialogs::critical(QWidget *parent, const QString &title, const QString &text)
{
    if (s_scripted)
        return scriptedAnswer({QStringLiteral("critical"), title, text}, QMessageBox::Ok);
    return QMessageBox::StandardButton(makeBox(QMessageBox::Critical, title, text, QMessageBox::Ok, parent)->exec());
}

QMessageBox::StandardButton Dialogs::information(QWidget *parent, const QString &title, const QString &text)
{
    if (s_scripted)
        return scriptedAnswer({QStringLiteral("information"), title, text}, QMessageBox::Ok);
    return QMessageBox::StandardButton(makeBox(QMessageBox::Information, title, text, QMessageBox::Ok, parent)->exec());
}

QMessageBox::StandardButton Dialogs::question(QWidget *parent, const QString &title, const QString &text)
{
    if (s_scripted)
        return scriptedAnswer({QStringLiteral("question"), title, text}, QMessageBox::No);
    return QMessageBox::StandardButton(
        makeBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent)->exec());
}

bool Dialogs::askYesNo(const QString &title, const QString &text, const QString &yesText,
                       const QString &noText)
{
    if (s_scripted)
        return scriptedAnswer({QStringLiteral("yesno"), title, text}, QMessageBox::No) == QMessageBox::Yes;
    const std::unique_ptr<QMessageBox> box = makeBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No);
    // Both buttons exist because makeBox was given Yes | No just above; only their labels change.
    box->button(QMessageBox::Yes)->setText(yesText);
    box->button(QMessageBox::No)->setText(noText);
    return box->exec() == QMessageBox::Yes;
}

QString Dialogs::getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                                 const QString &filter)
{
    if (s_scripted) {
        s_shown.append({QStringLiteral("file"), caption, dir});
        // The start folder goes in the record's text field, and an empty queue returns a null
        // string, as a cancelled dialog would.
        return s_fileNames.isEmpty() ? QString() : s_fileNames.dequeue();
    }
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

void Dialogs::openUrl(const QUrl &url)
{
    if (s_scripted) {
        s_shown.append({QStringLiteral("url"), QString(), url.toString()});
        return;
    }
    QDesktopServices::openUrl(url);
}

std::unique_ptr<QMessageBox> Dialogs::makeBox(QMessageBox::Icon icon, const QString &title, const QString &text,
                                             QMessageBox::StandardButtons buttons, QWidget *parent)
{
    auto box = std::make_unique<QMessageBox>(icon, title, text, buttons, parent);
    box->setTextFormat(Qt::PlainText);
    return box;
}

void Dialogs::setScripted(bool scripted)
{
    s_scripted = scripted;
    // The queues are cleared when scripting is switched on and when it is switched off, so answers
    // queued before this call are lost.
    s_answers.clear();
    s_fileNames.clear();
    s_shown.clear();
}

void Dialogs::queueAnswer(QMessageBox::StandardButton answer)
{
    s_answers.enqueue(answer);
}

void Dialogs::queueFileName(const QString &fileName)
{
    s_fileNames.enqueue(fileName);
}

QList<Dialogs::Shown> Dialogs::takeShown()
{
    // Copies the record, then clears it, so each call returns only the requests made since the
    // previous one.
    QList<Shown> shown = s_shown;
    s_shown.clear();
    return shown;
}
