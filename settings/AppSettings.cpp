/*
 * Keeps one AppConfig in memory for the whole process and mirrors it to the default config file.
 * getConfig reloads it from disk before copying it, the plain getters read only memory, and each
 * setter saves the whole record.
 */
#include "settings/AppSettings.h"

#include "settings/ConfigFile.h"

AppSettings g_appSettings;

bool AppSettings::readConfig()
{
    return ConfigFile::read(ConfigFile::defaultPath(), m_config);
}

bool AppSettings::writeConfig()
{
    return ConfigFile::write(ConfigFile::defaultPath(), m_config);
}

AppConfig AppSettings::getConfig()
{
    readConfig();
    return m_config;
}

QString AppSettings::getLang() const
{
    return m_config.lang;
}

void AppSettings::setLang(const QString &lang)
{
    m_config.lang = lang;
    writeConfig();
}

QString AppSettings::getLastDir() const
{
    return m_config.lastDir;
}

void AppSettings::setLastDir(const QString &dir)
{
    m_config.lastDir = dir;
    writeConfig();
}
