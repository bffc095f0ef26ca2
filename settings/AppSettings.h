#pragma once

#include "settings/AppConfig.h"

// The process's configuration record, read from and written to setting/config.json.
// Every part of the tool reads it through the one instance, g_appSettings; each
// window takes its own copy with getConfig when it starts. GUI thread only.
class AppSettings
{
public:
    bool readConfig();
    bool writeConfig();
    // Reads the file again (a failed read keeps what was read before) and returns a copy.
    AppConfig getConfig();
    QString getLang() const;
    // Memory first, then the file: a failed write keeps the new value for the run.
    void setLang(const QString &lang);
    QString getLastDir() const;
    void setLastDir(const QString &dir);

private:
    AppConfig m_config;
};

extern AppSettings g_appSettings;
