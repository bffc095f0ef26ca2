<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>AttachCommand</name>
    <message>
        <source>本机上没有正在进行的升级.</source>
        <translation>No flash runs on this machine.</translation>
    </message>
    <message>
        <source>本机上用户 %1 正在升级设备; 这个用户读不到它的升级日志.</source>
        <translation>User %1 is flashing a device on this machine; this user cannot read its flash log.</translation>
    </message>
    <message>
        <source>正在进行的升级: %1, 固件 %2 (用户 %3, %4 开始)</source>
        <translation>Running flash: %1, firmware %2 (user %3, started %4)</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>未知选项 %1</source>
        <translation>unknown option %1</translation>
    </message>
    <message>
        <source>没有给出命令</source>
        <translation>no command given</translation>
    </message>
    <message>
        <source>未知命令 %1</source>
        <translation>unknown command %1</translation>
    </message>
    <message>
        <source>flash 需要固件文件</source>
        <translation>flash needs the firmware file</translation>
    </message>
    <message>
        <source>多余的参数 %1</source>
        <translation>unexpected argument %1</translation>
    </message>
    <message>
        <source>选项不适用于 %1</source>
        <translation>option not valid for %1</translation>
    </message>
    <message>
        <source>请试试 &apos;kestrelup-cli --help&apos;.</source>
        <translation>Try &apos;kestrelup-cli --help&apos;.</translation>
    </message>
    <message>
        <source>--limit 需要一个正整数</source>
        <translation>--limit needs a positive whole number</translation>
    </message>
    <message>
        <source>vendor-files 需要厂家 Windows 工具的文件夹</source>
        <translation>vendor-files needs the folder of the maker&apos;s Windows tool</translation>
    </message>
    <message>
        <source>%1 需要一个值</source>
        <translation>%1 needs a value</translation>
    </message>
    <message>
        <source>未知语言 %1 (可用: en, zh_CN, zh_TW)</source>
        <translation>unknown language %1 (known: en, zh_CN, zh_TW)</translation>
    </message>
    <message>
        <source>用法: kestrelup-cli 命令 [选项]
在终端中升级已连接的诺沃 USB 音频设备的固件,
和 kestrelup 窗口的做法一样.

命令:
  list                      已连接的支持设备 (型号, 版本, 序列号, 路径)
  version                   设备的固件版本
  check                     向升级服务器查询最新固件
  flash FILE [--yes] [--force]
                            用磁盘上的固件文件 (.bin) 升级
  upgrade [--yes] [--force]
                            查询, 下载 (校验) 并升级最新固件
  reboot                    重启设备
  history [--limit N]       本机上每次升级的记录, 最早的在前
  vendor-files DIR          从厂家 Windows 工具的文件夹 DIR 取得 btapi.dll
                            和 VELD.exe (及其 DLL), 在 Linux 上经 wine 升级
  attach                    跟随本机上正在进行的升级: 设备, 文件, 进度和结果

选项:
  --json        在标准输出上只打印一个 JSON 文档, 出错时也是
                ({&quot;error&quot;: {&quot;code&quot;, &quot;reason&quot;, &quot;message&quot;}}, code 即退出状态)
  --device D    选择序列号或路径为 D 的设备 (连接了多个设备时必须给出)
  --lang L      界面语言: en, zh_CN, zh_TW (默认跟随终端的 LANGUAGE,
                LC_ALL, LC_MESSAGES, LANG, 其次是保存的语言)
  -y, --yes     确认时回答是 (没有终端时必须给出)
  --force       升级文件名与设备型号不符的文件 (flash);
                电量低, 设备正在播放或磁盘空间不足时仍然升级
  --limit N     只显示最近的 N 条记录
  -h, --help    显示此帮助并退出; 命令之后给出时显示该命令的帮助
  --version     显示程序版本并退出 (与 --json 一起时为 JSON)

退出状态:
  0    成功
  1    操作失败 (升级, 下载或校验, 设备错误, 服务器无应答,
       取不到本机的升级锁, 写不了升级记录)
  2    用法错误 (未知命令或选项, 文件不存在, 需要确认或被拒绝)
  3    没有支持的设备
  4    多个相同的设备
  5    没有可用的升级 (check, upgrade); 定时任务可视为成功
       attach: 本机上没有正在进行的升级
  6    本机上另一个升级或读取正在进行 (version, reboot 也被拒绝)
  7    被型号检查拒绝 (没有 --force)
  8    升级没有生效: 设备重启后仍然报告原来的版本
  9    电脑或设备还没准备好: 电量低, 设备正在播放或磁盘空间不足
       (没有 --force)
  10   连接了多个设备而没有用 --device 选择
  130  升级开始前被 Ctrl-C 中断 (SIGTERM 为 143, 关闭终端为 129)

进度和提示写在标准错误上, 标准输出只有命令的结果.
Ctrl-C, SIGTERM 和关闭终端会停止下载 (不留下不完整的文件); 正在进行的
升级不会被中断, 它会运行到结束.
升级之后会等待设备重启 (最多 40 秒) 并读取它的版本; 设备没有回来时
退出状态为 0, 下次发现设备时会核实记录.

环境变量:
  KESTRELUP_RELEASE_SERVER  升级服务器的地址
  KESTRELUP_RETURN_WAIT_S   升级后等待设备重启的秒数 (最多 40)
  KESTRELUP_FLASH_LOCK      本机升级锁的文件, 代替
                            /run/lock/kestrelup-flash.lock
  KESTRELUP_MIN_BATTERY     用电池时升级所需的最低电量 (百分比, 默认 10)
  KESTRELUP_PROC_ROOT       代替 /proc 读取声卡 (测试用)
  KESTRELUP_SYS_ROOT        代替 /sys 读取声卡 (测试用)

设置 (config.json), 日志和下载文件夹与 kestrelup 窗口共用;
升级锁与本机的所有用户共用.
</source>
        <translation>Usage: kestrelup-cli COMMAND [OPTIONS]
Upgrades the firmware of a connected Norvo USB audio device from a terminal,
the way the kestrelup window does.

Commands:
  list                      the connected supported devices (model, version, serial, path)
  version                   its firmware version
  check                     ask the release server for its newest firmware
  flash FILE [--yes] [--force]
                            flash a firmware file (.bin) from disk
  upgrade [--yes] [--force]
                            look up, download (verified) and flash the newest firmware
  reboot                    restart the device
  history [--limit N]       every flash on this machine, oldest first
  vendor-files DIR          take btapi.dll and VELD.exe (with its DLLs) from
                            DIR, the maker&apos;s Windows tool, to flash through wine
  attach                    follow the flash that runs on this machine

Options:
  --json        print one JSON document on standard output, errors included
                ({&quot;error&quot;: {&quot;code&quot;, &quot;reason&quot;, &quot;message&quot;}}, code is the exit status)
  --device D    the device with serial number or path D (needed when several are connected)
  --lang L      the language: en, zh_CN, zh_TW (by default the terminal&apos;s LANGUAGE,
                LC_ALL, LC_MESSAGES, LANG, then the saved one)
  -y, --yes     answer yes to the confirmation (needed without a terminal)
  --force       flash a file whose name does not match the device&apos;s model
                (flash); flash even on a low battery, a playing device or a full disk
  --limit N     show only the newest N rows
  -h, --help    show this help and exit; after a command, that command&apos;s help
  --version     show the program&apos;s version and exit (JSON with --json)

Exit status:
  0    success
  1    the operation failed (flash, download or digest check, device error, no server,
       the machine&apos;s flash lock not taken, the flash record not written)
  2    usage error (unknown command or option, missing file, confirmation needed or refused)
  3    no supported device
  4    several identical devices
  5    nothing offered (check, upgrade); a timer may count it as success
       attach: no flash runs on this machine
  6    another flash or read is running on this machine (version and reboot are refused too)
  7    refused by the model check (no --force)
  8    the update did not take: the device still reports its old version
  9    the machine or the device is not ready: low battery, the device playing,
       or no room for the package (no --force)
  10   several devices are connected and --device names none
  130  interrupted by Ctrl-C before the flash began (143 SIGTERM, 129 a closed terminal)

Progress and notices go to standard error; standard output carries the result alone.
Ctrl-C, SIGTERM and a closed terminal stop a download (no partial file is
left); a running flash is never interrupted, it runs to its outcome.
After a flash it waits for the device to restart (up to 40 s) and reads its
version; a device that does not come back exits 0 and is checked when next seen.

Environment:
  KESTRELUP_RELEASE_SERVER  address of the release server
  KESTRELUP_RETURN_WAIT_S   seconds to wait for the device to restart (at most 40)
  KESTRELUP_FLASH_LOCK      the machine&apos;s flash lock file instead of
                            /run/lock/kestrelup-flash.lock
  KESTRELUP_MIN_BATTERY     the lowest charge for a flash on battery (percent, 10)
  KESTRELUP_PROC_ROOT       read the sound cards here instead of /proc (tests)
  KESTRELUP_SYS_ROOT        read the sound cards here instead of /sys (tests)

Settings (config.json), the log and the download folder are shared with the
kestrelup window; the flash lock with every user of the machine.
</translation>
    </message>
    <message>
        <source>用法: kestrelup-cli list [--json]
列出每个已连接的支持设备: 型号, 固件版本, 序列号和路径.
序列号或路径可以交给其他命令的 --device.

例子:
  kestrelup-cli list
  kestrelup-cli list --json
</source>
        <translation>Usage: kestrelup-cli list [--json]
Lists every connected supported device: model, firmware version, serial number
and path. The serial number or the path is what the other commands&apos; --device takes.

Examples:
  kestrelup-cli list
  kestrelup-cli list --json
</translation>
    </message>
    <message>
        <source>用法: kestrelup-cli version [--device D] [--json]
读出设备的固件版本.

例子:
  kestrelup-cli version
  kestrelup-cli version --device 0001 --json
</source>
        <translation>Usage: kestrelup-cli version [--device D] [--json]
Reads the device&apos;s firmware version.

Examples:
  kestrelup-cli version
  kestrelup-cli version --device 0001 --json
</translation>
    </message>
    <message>
        <source>用法: kestrelup-cli check [--device D] [--json]
向升级服务器查询设备的最新固件; 没有可用的升级时退出状态为 5.

例子:
  kestrelup-cli check
  kestrelup-cli check --json
</source>
        <translation>Usage: kestrelup-cli check [--device D] [--json]
Asks the release server for the device&apos;s newest firmware; exits 5 when nothing
is offered.

Examples:
  kestrelup-cli check
  kestrelup-cli check --json
</translation>
    </message>
    <message>
        <source>用法: kestrelup-cli flash FILE [--device D] [--yes] [--force] [--json]
用磁盘上的固件文件 (.bin) 升级设备. 文件名须以单词形式包含设备型号,
否则需要 --force. 没有终端时需要 --yes.

例子:
  kestrelup-cli flash DAC_v2.bin
  kestrelup-cli flash DAC_v2.bin --device /dev/hidraw3 --yes
</source>
        <translation>Usage: kestrelup-cli flash FILE [--device D] [--yes] [--force] [--json]
Flashes a firmware file (.bin) from disk. The file&apos;s name must name the device&apos;s
model as a word, else --force is needed. Without a terminal --yes is needed.

Examples:
  kestrelup-cli flash DAC_v2.bin
  kestrelup-cli flash DAC_v2.bin --device /dev/hidraw3 --yes
</translation>
    </message>
    <message>
        <source>用法: kestrelup-cli upgrade [--device D] [--yes] [--json]
查询, 下载 (校验) 并升级最新固件, 然后等待设备重启并读取它的版本.
没有终端时需要 --yes.

例子:
  kestrelup-cli upgrade
  kestrelup-cli upgrade --yes --json
</source>
        <translation>Usage: kestrelup-cli upgrade [--device D] [--yes] [--json]
Looks up, downloads (verified) and flashes the newest firmware, then waits for the
device to restart and reads its version. Without a terminal --yes is needed.

Examples:
  kestrelup-cli upgrade
  kestrelup-cli upgrade --yes --json
</translation>
    </message>
    <message>
        <source>用法: kestrelup-cli reboot [--device D] [--json]
重启设备.

例子:
  kestrelup-cli reboot --device 0001
</source>
        <translation>Usage: kestrelup-cli reboot [--device D] [--json]
Restarts the device.

Examples:
  kestrelup-cli reboot --device 0001
</translation>
    </message>
    <message>
        <source>用法: kestrelup-cli history [--limit N] [--json]
本机上每次升级的记录, 最早的在前.

例子:
  kestrelup-cli history --limit 5
</source>
        <translation>Usage: kestrelup-cli history [--limit N] [--json]
Every flash on this machine, oldest first.

Examples:
  kestrelup-cli history --limit 5
</translation>
    </message>
    <message>
        <source>用法: kestrelup-cli vendor-files DIR [--json]
从厂家 Windows 工具的文件夹 DIR 取得 btapi.dll 和 VELD.exe (及其 DLL),
在 Linux 上经 wine 升级.

例子:
  kestrelup-cli vendor-files ~/Downloads/NorvoUpgrader
</source>
        <translation>Usage: kestrelup-cli vendor-files DIR [--json]
Takes btapi.dll and VELD.exe (with its DLLs) from DIR, the maker&apos;s Windows tool,
to flash through wine on Linux.

Examples:
  kestrelup-cli vendor-files ~/Downloads/NorvoUpgrader
</translation>
    </message>
    <message>
        <source>用法: kestrelup-cli attach [--json]
跟随本机上正在进行的升级, 从它的开始: 设备, 固件文件, 进度和结果
(来自升级日志, 不论是哪个程序开始的升级). 升级结束时退出, 退出状态
与开始升级的程序给出的相同; 没有正在进行的升级时为 5; 升级属于另一个
用户而读不到它的日志时为 6.

例子:
  kestrelup-cli attach
  kestrelup-cli attach --json
</source>
        <translation>Usage: kestrelup-cli attach [--json]
Follows the flash that runs on this machine from its start: device, firmware
file, progress and outcome (from its flash log, whichever program began it).
Ends as the flash ends, with the exit status its own front end gives; 5 when no
flash runs; 6 when the flash is another user&apos;s and its log cannot be read.

Examples:
  kestrelup-cli attach
  kestrelup-cli attach --json
</translation>
    </message>
</context>
<context>
    <name>ConsoleFrontEnd</name>
    <message>
        <source>没有这个文件: %1</source>
        <translation>no such file: %1</translation>
    </message>
    <message>
        <source>需要确认: 没有可以提问的终端, 请加上 --yes 运行</source>
        <translation>confirmation needed: no terminal to ask, run with --yes</translation>
    </message>
    <message>
        <source>已中断.</source>
        <translation>interrupted</translation>
    </message>
    <message>
        <source>升级不会被中断: 它会运行到结束. 请勿断开设备.</source>
        <translation>the flash is not interrupted: it runs to its outcome. Do not unplug the device.</translation>
    </message>
    <message>
        <source>--force 可以强制升级此文件.</source>
        <translation>--force flashes it anyway.</translation>
    </message>
    <message>
        <source>没有序列号或路径为 %1 的设备. 已连接的设备:</source>
        <translation>No device has the serial number or path %1. Connected devices:</translation>
    </message>
    <message>
        <source>连接了多个设备, 请用 --device 序列号或路径选择一个:</source>
        <translation>Several devices are connected; choose one with --device SERIAL or PATH:</translation>
    </message>
    <message>
        <source>用文件 %1 升级 %2 (现在运行 %3)?</source>
        <translation>Flash %2 (now running %3) with the file %1?</translation>
    </message>
    <message>
        <source>用文件 %1 将 %2 从 %3 升级到 %4?</source>
        <translation>Upgrade %2 from %3 to %4 with the file %1?</translation>
    </message>
</context>
<context>
    <name>HistoryDialog</name>
    <message>
        <source>升级历史</source>
        <translation>Flash history</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>设备</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>原版本</source>
        <translation>From</translation>
    </message>
    <message>
        <source>新版本</source>
        <translation>To</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Outcome</translation>
    </message>
    <message>
        <source>固件文件</source>
        <translation>Package</translation>
    </message>
    <message>
        <source>历史记录由更新版本的程序写入,无法读取: %1</source>
        <translation>The history was written by a newer version of this program and cannot be read: %1</translation>
    </message>
    <message>
        <source>无法读取历史记录: %1</source>
        <translation>The history cannot be read: %1</translation>
    </message>
    <message>
        <source>历史记录已损坏,已移到 %1,新的历史记录从现在开始.</source>
        <translation>The history was damaged and was moved to %1; a new history starts now.</translation>
    </message>
    <message>
        <source>进行中</source>
        <translation>Running</translation>
    </message>
    <message>
        <source>已确认</source>
        <translation>Confirmed</translation>
    </message>
    <message>
        <source>未生效</source>
        <translation>Not taken</translation>
    </message>
    <message>
        <source>未确认</source>
        <translation>Unconfirmed</translation>
    </message>
    <message>
        <source>版本不符</source>
        <translation>Different version</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>Failed</translation>
    </message>
    <message>
        <source>中断</source>
        <translation>Interrupted</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>2.请暂时关闭电脑上的音乐播放软件或者其他有音乐输出的软件，避免升级过程还在播放音乐.<byte value="xd"/></source>
        <translation>2.Please temporarily close any music playback software or other applications that output audio on your computer to avoid playing music during the upgrade process.
</translation>
    </message>
    <message>
        <source>3.升级开始后, 请勿关闭软件或断开设备连接!如果发生错误, 请重新插拔设备再升级.</source>
        <translation>3. After the upgrade starts, do not close the software or disconnect the device! If an error occurs, please unplug and replug the device and try the upgrade again.</translation>
    </message>
    <message>
        <source>升级注意:<byte value="xd"/>1.USB 线直接连接电脑和解码设备，中间不要加 USB 集线器或者其他设备.<byte value="xd"/></source>
        <translation>Upgrade Notice:
1.Connect the USB cable directly between the computer and the decoder device. Do not use a USB hub or any other intermediate device.
</translation>
    </message>
    <message>
        <source>升级进度</source>
        <translation>Progress</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>固件地址</source>
        <translation>Path</translation>
    </message>
    <message>
        <source>固件版本</source>
        <translation>Firmware Version</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Prompt</translation>
    </message>
    <message>
        <source>本地升级</source>
        <translation>Upgrade</translation>
    </message>
    <message>
        <source>此设备支持Peq设置,点击下载Peq设置工具</source>
        <translation>This device supports Peq settings. Click to download Tool</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>网络升级</source>
        <translation>Network Upgrade</translation>
    </message>
    <message>
        <source>设备列表</source>
        <translation>List</translation>
    </message>
    <message>
        <source>重启</source>
        <translation>Reboot</translation>
    </message>
    <message>
        <source>升级历史</source>
        <translation>History</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>kestrelup %1 已发布,请用软件包管理器安装</source>
        <translation>kestrelup %1 is available; install it with your package manager</translation>
    </message>
    <message>
        <source>有新的版本,需要立即更新吗?</source>
        <translation>Is there a new version that needs to be updated immediately?</translation>
    </message>
    <message>
        <source>没有找到设备</source>
        <translation>Device not found</translation>
    </message>
    <message>
        <source>诺沃升级工具</source>
        <translation>Norvo USB DFU Tool</translation>
    </message>
    <message>
        <source>无法启动升级程序,软件将正常启动.</source>
        <translation>The updater could not be started; the tool will start normally.</translation>
    </message>
    <message>
        <source>正在升级或读取设备,请等它完成后再更新本软件.</source>
        <translation>A device is being upgraded or read. Wait until that has finished, then update this tool.</translation>
    </message>
</context>
<context>
    <name>QUIWidget</name>
    <message>
        <source>PS黑色</source>
        <translation>PS black</translation>
    </message>
    <message>
        <source>浅灰色</source>
        <translation>light gray</translation>
    </message>
    <message>
        <source>浅蓝色</source>
        <translation>light blue</translation>
    </message>
    <message>
        <source>浅黑色</source>
        <translation>light black</translation>
    </message>
    <message>
        <source>深灰色</source>
        <translation>dark gray</translation>
    </message>
    <message>
        <source>深蓝色</source>
        <translation>dark blue</translation>
    </message>
    <message>
        <source>深黑色</source>
        <translation>deep black</translation>
    </message>
    <message>
        <source>灰色</source>
        <translation>gray</translation>
    </message>
    <message>
        <source>白色扁平</source>
        <translation>flat white </translation>
    </message>
    <message>
        <source>蓝色</source>
        <translation>blue</translation>
    </message>
    <message>
        <source>银色</source>
        <translation>silver</translation>
    </message>
    <message>
        <source>黑色</source>
        <translation>black</translation>
    </message>
    <message>
        <source>黑色扁平</source>
        <translation>flat black </translation>
    </message>
</context>
<context>
    <name>Readiness</name>
    <message>
        <source>电池电量只有 %1%,低于升级所需的 %2%.请先接上充电器,再升级.</source>
        <translation>The battery is at %1%, below the %2% an upgrade needs. Please plug in the charger, then upgrade.</translation>
    </message>
    <message>
        <source>设备的声卡 %1(card %2)正在播放或录音.请先停止用它播放,再升级.</source>
        <translation>The device&apos;s sound card %1 (card %2) is playing or recording. Please stop playback on it, then upgrade.</translation>
    </message>
    <message>
        <source>%1 所在的磁盘空间不足:需要 %2,只有 %3 可用.请先腾出空间,再升级.</source>
        <translation>Not enough disk space for %1: %2 needed, only %3 free. Please free some space, then upgrade.</translation>
    </message>
    <message>
        <source>仍然要升级吗?</source>
        <translation>Upgrade anyway?</translation>
    </message>
    <message>
        <source>电脑正在使用电池(电量 %1%).升级期间最好接上充电器.</source>
        <translation>The computer runs on battery (%1%). Plugging in the charger during the upgrade is safer.</translation>
    </message>
    <message>
        <source>没有找到 UPower,未检查电池电量.</source>
        <translation>UPower was not found; the battery was not checked.</translation>
    </message>
    <message>
        <source>没有找到电池,未检查电量.</source>
        <translation>No battery was found; its charge was not checked.</translation>
    </message>
    <message>
        <source>根据此型号之前的升级,大约需要 %1 分钟.</source>
        <translation>Earlier upgrades of this model took about %1 min.</translation>
    </message>
    <message>
        <source>根据此型号之前的升级,大约需要 %1 秒.</source>
        <translation>Earlier upgrades of this model took about %1 s.</translation>
    </message>
    <message>
        <source>大约还需 %1 分钟</source>
        <translation>about %1 min left</translation>
    </message>
    <message>
        <source>大约还需 %1 秒</source>
        <translation>about %1 s left</translation>
    </message>
    <message>
        <source>设备正在自行完成升级,这段时间没有输出是正常的,最多 %1 秒.</source>
        <translation>The device is finishing the upgrade on its own; no output meanwhile is expected, for at most %1 s.</translation>
    </message>
    <message>
        <source>正在等待设备重启,这段时间没有输出是正常的,最多 %1 秒.</source>
        <translation>Waiting for the device to restart; no output meanwhile is expected, for at most %1 s.</translation>
    </message>
</context>
<context>
    <name>UpgradeSession</name>
    <message>
        <source>已取消升级.</source>
        <translation>The upgrade was cancelled.</translation>
    </message>
    <message>
        <source>没有找到设备</source>
        <translation>Device not found</translation>
    </message>
    <message>
        <source>注意:检测到有多个相同ID值的设备,为防止升级错误,请先拔除再升级!</source>
        <translation>Warning: Multiple devices with the same ID value have been detected. To prevent upgrade errors, please disconnect them before upgrading!</translation>
    </message>
    <message>
        <source>正在升级中,请勿关闭软件!</source>
        <translation>Upgrading, please do not close the software!</translation>
    </message>
    <message>
        <source>[当前固件版本:%1]</source>
        <translation>[Current Firmware Version: %1]</translation>
    </message>
    <message>
        <source>%1 最新版本:%2
此版本更新内容:
%3
如果你需要更新此版本,请点击&quot;网络升级&quot;按钮</source>
        <translation>%1 Latest Version: %2
Update Content for this Version:
%3
If you need to update to this version, please click the &apos;Network Upgrade&apos; button</translation>
    </message>
    <message>
        <source>上次对 %1 的升级(%2)被中断,设备的固件可能不完整!</source>
        <translation>The last upgrade of %1 (%2) was interrupted; the device&apos;s firmware may be incomplete!</translation>
    </message>
    <message>
        <source>上次对 %1 的升级(%2)已完成,尚未核实:设备下次报告它的版本时核实.</source>
        <translation>The last upgrade of %1 (%2) finished, not yet confirmed: it is confirmed when the device next tells its version.</translation>
    </message>
    <message>
        <source>设备没有回答它的名称和固件版本.</source>
        <translation>The device did not tell its name and firmware version.</translation>
    </message>
    <message>
        <source>另一项升级正在进行.</source>
        <translation>Another upgrade is in progress.</translation>
    </message>
    <message>
        <source>设备 %1 没有接受重启命令: %2.请重新插拔设备后再试.</source>
        <translation>The device %1 did not take the restart command: %2. Unplug the device, plug it in again, then try again.</translation>
    </message>
    <message>
        <source>升级服务器没有应答.</source>
        <translation>The release server did not answer.</translation>
    </message>
    <message>
        <source>此设备无最新的固件</source>
        <translation>This device has no latest firmware.</translation>
    </message>
    <message>
        <source>[当前固件版本:%1]
</source>
        <translation>[Current Firmware Version: %1]
</translation>
    </message>
    <message>
        <source>没有选择固件文件.</source>
        <translation>No firmware file was chosen.</translation>
    </message>
    <message>
        <source>确定要升级本固件吗?</source>
        <translation>Are you sure you want to upgrade this firmware?</translation>
    </message>
    <message>
        <source>注意:选择的固件可能不是设备的升级固件,
继续升级可能会导致错误,设备无法启动, 是否继续升级?</source>
        <translation>Warning: The selected firmware may not be the upgrade firmware for the device.
Continuing the upgrade may cause errors and the device may fail to boot. Do you want to continue with the upgrade?</translation>
    </message>
    <message>
        <source>固件文件名与设备型号 %1 不符,未升级.</source>
        <translation>The firmware file&apos;s name does not match the model %1; not flashed.</translation>
    </message>
    <message>
        <source>固件信息有误,文件名不安全,已取消升级.</source>
        <translation>The firmware information is invalid (unsafe file name); the upgrade was cancelled.</translation>
    </message>
    <message>
        <source>固件已经存在,开始升级.</source>
        <translation>Firmware already exists, starting the upgrade.</translation>
    </message>
    <message>
        <source>下载最新固件
当前下载进度:%1%</source>
        <translation>Downloading the latest firmware...
Current download progress: %1%</translation>
    </message>
    <message>
        <source>固件下载失败:%1</source>
        <translation>Firmware download failed: %1</translation>
    </message>
    <message>
        <source>固件校验失败,文件已损坏,已取消升级.</source>
        <translation>Firmware check failed: the file is damaged; the upgrade was cancelled.</translation>
    </message>
    <message>
        <source>下载期间选择的设备已改变,未升级.</source>
        <translation>The selected device changed during the download; nothing was flashed.</translation>
    </message>
    <message>
        <source>固件下载完毕,但正在升级中,未升级此固件.</source>
        <translation>Firmware downloaded, but an upgrade is running; this firmware was not flashed.</translation>
    </message>
    <message>
        <source>固件下载完毕,开始升级.</source>
        <translation>Firmware download complete, starting the upgrade.</translation>
    </message>
    <message>
        <source>设备已改变,未升级.</source>
        <translation>The device changed; nothing was flashed.</translation>
    </message>
    <message>
        <source>正在读取设备的固件版本,请稍候再试.</source>
        <translation>The device's firmware version is being read. Try again in a moment.</translation>
    </message>
    <message>
        <source>读取版本期间设备已改变.</source>
        <translation>The device changed while its version was being read.</translation>
    </message>
    <message>
        <source>固件文件名含有引号、反斜杠或控制字符,未升级.请给文件改名后再升级.</source>
        <translation>The firmware file's name holds a quote, a backslash or a control character; nothing was flashed. Rename the file, then upgrade.</translation>
    </message>
    <message>
        <source>另一个程序正在升级设备,请等它完成后再升级.</source>
        <translation>Another program is upgrading a device. Wait until it finishes, then upgrade.</translation>
    </message>
    <message>
        <source>无法取得本机的升级锁,未升级:
%1</source>
        <translation>Cannot take this computer&apos;s upgrade lock; not upgraded:
%1</translation>
    </message>
    <message>
        <source>无法写入升级记录,未升级.请检查数据文件夹是否可写.</source>
        <translation>Cannot write the upgrade record; not upgraded. Please check that the data folder can be written.</translation>
    </message>
    <message>
        <source>升级开始,请勿关闭软件或断开设备连接!如果发生错误,请重新插拔设备再升级.</source>
        <translation>Upgrade has started, please do not close the software or disconnect the device! If an error occurs, please re-plug the device before attempting the upgrade again.</translation>
    </message>
    <message>
        <source>固件文件是空的,无法升级!</source>
        <translation>The firmware file is empty and cannot be used for the upgrade!</translation>
    </message>
    <message>
        <source>升级发生了错误,可能是设备没正确连接或者工具路径问题.<byte value="xd"/></source>
        <translation>The upgrade encountered an error, which may be due to the device not being properly connected or an issue with the tool path.
</translation>
    </message>
    <message>
        <source>1.设备没正确连接问题请重新插拔设备再重试<byte value="xd"/></source>
        <translation>1.If there is an issue with the device not being properly connected, please unplug and replug the device and try again.
</translation>
    </message>
    <message>
        <source>2.工具路径问题请安装到非中文路径并且不带空格符号的路径下面再重试.</source>
        <translation>If the issue is related to the tool path, please install it in a path that does not contain Chinese characters or spaces, and try again.</translation>
    </message>
    <message>
        <source>数据下载完毕,等待设备重启.....请稍候!</source>
        <translation>Data download complete, waiting for device to restart... Please wait!</translation>
    </message>
    <message>
        <source>升级完毕!</source>
        <translation>Upgrade Complete!</translation>
    </message>
    <message>
        <source>升级出错,请重新插拔设备,重启软件再升级!</source>
        <translation>Upgrade error, please re-plug the device, restart the software and try the upgrade again!</translation>
    </message>
    <message>
        <source>固件更新中,请等待设备自动升级.....</source>
        <translation>Firmware updating, please wait for the device to upgrade automatically.....</translation>
    </message>
    <message>
        <source>设备更新中.....请稍候!</source>
        <translation>Device updating... Please wait a moment!</translation>
    </message>
    <message>
        <source>设备正在自行完成升级,请勿拔出设备,直到设备重启!</source>
        <translation>The device is finishing the upgrade by itself. Do not unplug it until it restarts!</translation>
    </message>
    <message>
        <source>上次对 %1 的升级被中断,是否用固件 %2 重新升级?</source>
        <translation>The last upgrade of %1 was interrupted. Upgrade it again with the firmware %2?</translation>
    </message>
    <message>
        <source>固件没有签名,已取消升级.</source>
        <translation>The firmware has no signature; the upgrade was cancelled.</translation>
    </message>
    <message>
        <source>固件签名格式有误,已取消升级.</source>
        <translation>The firmware&apos;s signature is malformed; the upgrade was cancelled.</translation>
    </message>
    <message>
        <source>固件签名验证失败,已取消升级.</source>
        <translation>The firmware&apos;s signature does not verify; the upgrade was cancelled.</translation>
    </message>
    <message>
        <source>正在等待设备重启</source>
        <translation>Waiting for the device to restart</translation>
    </message>
    <message>
        <source>设备没有回来;下次发现它时会检查它的版本.</source>
        <translation>The device has not come back; its version will be checked when it is next seen.</translation>
    </message>
    <message>
        <source>设备仍然报告 %1:升级没有生效!</source>
        <translation>The device still reports %1: the update did not take!</translation>
    </message>
    <message>
        <source>设备现在运行 %1.</source>
        <translation>The device now runs %1.</translation>
    </message>
    <message>
        <source>设备现在报告 %1(升级前 %2,发布的版本 %3).</source>
        <translation>The device now reports %1 (before: %2, release: %3).</translation>
    </message>
    <message>
        <source>设备升级前运行 %1,现在运行 %2.</source>
        <translation>The device ran %1 before the upgrade and now runs %2.</translation>
    </message>
    <message>
        <source>之前对 %1 的升级已核实:%2</source>
        <translation>The earlier upgrade of %1 is checked: %2</translation>
    </message>
    <message>
        <source>这个设备的升级程序是 Windows 程序,需要 wine 才能运行.请先安装 wine 软件包(sudo apt install wine)再升级.</source>
        <translation>This device&apos;s flashing program is a Windows program and needs wine to run. Install the wine package (sudo apt install wine), then upgrade again.</translation>
    </message>
    <message>
        <source>在 Linux 上升级缺少所需的 Windows 文件: %1
请把它们放到 %2 下面,或者用下面的命令从厂家 Windows 工具的文件夹中取得:
kestrelup-cli vendor-files 文件夹</source>
        <translation>The Windows files needed to upgrade on Linux are missing: %1
Put them under %2, or take them from the folder of the maker&apos;s Windows tool with:
kestrelup-cli vendor-files FOLDER</translation>
    </message>
    <message>
        <source>第一次使用 wine: 正在准备它的环境(在 %1),这需要一些时间,请稍候.....</source>
        <translation>Using wine for the first time: preparing its environment (in %1), this takes a while, please wait.....</translation>
    </message>
    <message>
        <source>固件签名声明的型号不是此设备的型号,已取消升级.</source>
        <translation>The firmware&apos;s signature claims another model than this device&apos;s; the upgrade was cancelled.</translation>
    </message>
    <message>
        <source>固件签名声明的版本与服务器提供的版本不符,已取消升级.</source>
        <translation>The firmware&apos;s signature claims another version than the server offered; the upgrade was cancelled.</translation>
    </message>
    <message>
        <source>固件签名声明的大小或摘要与下载的文件不符,已取消升级.</source>
        <translation>The size or digest the firmware&apos;s signature claims does not match the downloaded file; the upgrade was cancelled.</translation>
    </message>
    <message>
        <source>固件是比已接受的发布更旧的发布,可能是重放的旧版本,已取消升级.</source>
        <translation>The firmware is an older release than one accepted before, possibly an old one replayed; the upgrade was cancelled.</translation>
    </message>
    <message>
        <source>固件签名声明已过期,已取消升级.</source>
        <translation>The firmware&apos;s signed claims have expired; the upgrade was cancelled.</translation>
    </message>
    <message>
        <source>固件签名中没有有效的发布声明,已取消升级.</source>
        <translation>The firmware&apos;s signature carries no valid release claims; the upgrade was cancelled.</translation>
    </message>
    <message>
        <source>发布密钥无法使用,已拒绝下载:%1</source>
        <translation>The release key cannot be used; the download was refused: %1</translation>
    </message>
    <message>
        <source>无法询问升级服务器 %1: %2.请检查网络连接后重新选择设备.</source>
        <translation>The release server %1 could not be asked: %2. Check the network connection, then select the device again.</translation>
    </message>
    <message>
        <source>无法询问升级服务器,不知道是否有更新的固件.请检查网络连接后重新选择设备.</source>
        <translation>The release server could not be asked, so it is not known whether newer firmware exists. Check the network connection, then select the device again.</translation>
    </message>
    <message>
        <source>无法打开设备 %1: 没有访问权限.请安装 udev 规则 /usr/lib/udev/rules.d/70-kestrelup.rules, 在本机座席的图形登录中运行本程序, 然后重新插拔设备.</source>
        <translation>The device %1 could not be opened: permission denied. Install the udev rule /usr/lib/udev/rules.d/70-kestrelup.rules, run this program from a graphical login on this machine's seat, then unplug the device and plug it in again.</translation>
    </message>
    <message>
        <source>无法打开设备 %1: %2.请重新插拔设备.</source>
        <translation>The device %1 could not be opened: %2. Unplug the device and plug it in again.</translation>
    </message>
    <message>
        <source>升级程序最后的输出:
%1</source>
        <translation>The flashing program's last output:
%1</translation>
    </message>
    <message>
        <source>正在进行的升级: %1, 固件 %2 (用户 %3)</source>
        <translation>Running flash: %1, firmware %2 (user %3)</translation>
    </message>
    <message>
        <source>另一个程序正在读取设备,升级将在它读完后开始.....</source>
        <translation>Another program is reading a device; the upgrade begins once it has finished.....</translation>
    </message>
</context>
<context>
    <name>VendorFilesCommand</name>
    <message>
        <source>不是 Windows 程序文件</source>
        <translation>not a Windows program file</translation>
    </message>
    <message>
        <source>不是 x86-64 或 x86 的程序</source>
        <translation>a program for neither x86-64 nor x86</translation>
    </message>
    <message>
        <source>位数与载入它的程序不同 (32 位和 64 位)</source>
        <translation>its bitness differs from the program that loads it (32 and 64 bits)</translation>
    </message>
    <message>
        <source>无法复制</source>
        <translation>could not be copied</translation>
    </message>
    <message>
        <source>已取得 %1 -&gt; %2</source>
        <translation>took %1 -&gt; %2</translation>
    </message>
    <message>
        <source>(32 位: wine 需要 wine32 软件包才能运行它)</source>
        <translation>(32-bit: wine needs the wine32 package to run it)</translation>
    </message>
    <message>
        <source>已跳过 %1: %2</source>
        <translation>skipped %1: %2</translation>
    </message>
    <message>
        <source>在 %1 中没有找到 %2</source>
        <translation>%2 not found in %1</translation>
    </message>
    <message>
        <source>%1 不是文件夹</source>
        <translation>%1 is not a folder</translation>
    </message>
</context>
</TS>
