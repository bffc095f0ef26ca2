<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>MainWindow</name>
    <message>
        <source>MainWindow</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>更新版本:</source>
        <translation>Update version:</translation>
    </message>
    <message>
        <source>此版本更新内容:</source>
        <translation>This version update content:</translation>
    </message>
    <message>
        <source>开始更新</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>程序文件夹无法写入,请以其所有者身份运行升级,或安装新的软件包</source>
        <translation>the program folder cannot be written; run the update as its owner or install the new package</translation>
    </message>
    <message>
        <source>更新包没有签名,已取消更新</source>
        <translation>the update package is not signed; nothing was installed</translation>
    </message>
    <message>
        <source>更新包的签名格式有误,已取消更新</source>
        <translation>the update package&apos;s signature is malformed; nothing was installed</translation>
    </message>
    <message>
        <source>更新包的签名验证失败,已取消更新</source>
        <translation>the update package&apos;s signature does not match it; nothing was installed</translation>
    </message>
    <message>
        <source>更新包下载失败:%1,已取消更新</source>
        <translation>the update package could not be downloaded: %1; nothing was installed</translation>
    </message>
    <message>
        <source>更新包校验失败,文件已损坏,已取消更新</source>
        <translation>the update package failed its check: the file is damaged; nothing was installed</translation>
    </message>
    <message>
        <source>更新包无法解压安装,程序未作改动</source>
        <translation>the update package could not be unpacked; the program was not changed</translation>
    </message>
    <message>
        <source>正在检查更新...</source>
        <translation>Checking for an update...</translation>
    </message>
</context>
</TS>
