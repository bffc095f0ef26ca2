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
    <message>
        <source>更新包的签名声明不是本程序的更新包,已取消更新</source>
        <translation>the update package&apos;s signature claims it is not this program&apos;s update; nothing was installed</translation>
    </message>
    <message>
        <source>更新包的签名声明的版本与服务器提供的版本不符,已取消更新</source>
        <translation>the update package&apos;s signature claims another version than the server offered; nothing was installed</translation>
    </message>
    <message>
        <source>更新包的签名声明的大小或摘要与下载的文件不符,已取消更新</source>
        <translation>the size or digest the update package&apos;s signature claims does not match the downloaded file; nothing was installed</translation>
    </message>
    <message>
        <source>更新包是比已接受的发布更旧的发布,可能是重放的旧版本,已取消更新</source>
        <translation>the update package is an older release than one accepted before, possibly an old one replayed; nothing was installed</translation>
    </message>
    <message>
        <source>更新包的签名声明已过期,已取消更新</source>
        <translation>the update package&apos;s signed claims have expired; nothing was installed</translation>
    </message>
    <message>
        <source>更新包的签名中没有有效的发布声明,已取消更新</source>
        <translation>the update package&apos;s signature carries no valid release claims; nothing was installed</translation>
    </message>
    <message>
        <source>发布密钥无法使用,已拒绝下载:%1</source>
        <translation>the release key cannot be used; the download was refused: %1</translation>
    </message>
    <message>
        <source>另一个程序正在升级或读取设备,请等它完成后再更新.</source>
        <translation>Another program is upgrading or reading a device. Wait until it has finished, then update.</translation>
    </message>
</context>
</TS>
