// The user-prompt layer on Qt widgets: message boxes, file and folder dialogs, the busy message
// and the wait cursor, the main window's title and the recently-used list.
#pragma once

#include "platform/ui/UserPrompt.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <map>

class QLabel;

class QtUserPrompt : public ui::UserPrompt {
public:
    explicit QtUserPrompt(QWidget* mainWindow = nullptr);
    ~QtUserPrompt() override;

    void setMainWindow(QWidget* window) { m_mainWindow = window; }

    ui::Answer messageBox(const ui::MessageBoxRequest& request) override;
    QString chooseFile(const ui::FileDialogRequest& request) override;
    QString browseForFolder(const QString& title, const QString& initialFolder) override;
    ui::BusyTicket beginBusyMessage(const QString& text, int delayMs) override;
    void endBusyMessage(ui::BusyTicket ticket) override;
    void setWaitCursor(bool on) override;
    void setMainWindowTitle(const QString& title) override;
    void addRecentFile(const QString& path) override;
    bool editNotes(QString* text, bool editable) override;

    QStringList recentFiles() const { return m_recent; }

private:
    QPointer<QWidget> m_mainWindow;
    std::map<ui::BusyTicket, QPointer<QLabel>> m_busy;
    ui::BusyTicket m_lastTicket = 0;
    int m_waitDepth = 0;
    QStringList m_recent;
};
