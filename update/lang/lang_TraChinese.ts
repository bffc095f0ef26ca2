<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>MainWindow</name>
    <message>
        <source>MainWindow</source>
        <translation>升級</translation>
    </message>
    <message>
        <source>更新版本:</source>
        <translation>更新版本：</translation>
    </message>
    <message>
        <source>此版本更新内容:</source>
        <translation>此版本更新內容：</translation>
    </message>
    <message>
        <source>开始更新</source>
        <translation>開始更新</translation>
    </message>
    <message>
        <source>程序文件夹无法写入,请以其所有者身份运行升级,或安装新的软件包</source>
        <translation>程式資料夾無法寫入，請以其擁有者身分執行升級，或安裝新的套件</translation>
    </message>
</context>
</TS>
