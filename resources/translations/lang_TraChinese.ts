<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>AttachCommand</name>
    <message>
        <source>本机上没有正在进行的升级.</source>
        <translation>本機上沒有正在進行的升級.</translation>
    </message>
    <message>
        <source>本机上用户 %1 正在升级设备; 这个用户读不到它的升级日志.</source>
        <translation>本機上用戶 %1 正在升級設備; 這個用戶讀不到它的升級日誌.</translation>
    </message>
    <message>
        <source>正在进行的升级: %1, 固件 %2 (用户 %3, %4 开始)</source>
        <translation>正在進行的升級: %1, 固件 %2 (用戶 %3, %4 開始)</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>未知选项 %1</source>
        <translation>未知選項 %1</translation>
    </message>
    <message>
        <source>没有给出命令</source>
        <translation>沒有給出命令</translation>
    </message>
    <message>
        <source>未知命令 %1</source>
        <translation>未知命令 %1</translation>
    </message>
    <message>
        <source>flash 需要固件文件</source>
        <translation>flash 需要固件文件</translation>
    </message>
    <message>
        <source>多余的参数 %1</source>
        <translation>多余的參數 %1</translation>
    </message>
    <message>
        <source>选项不适用于 %1</source>
        <translation>選項不適用於 %1</translation>
    </message>
    <message>
        <source>请试试 &apos;kestrelup-cli --help&apos;.</source>
        <translation>請試試 &apos;kestrelup-cli --help&apos;.</translation>
    </message>
    <message>
        <source>--limit 需要一个正整数</source>
        <translation>--limit 需要一個正整數</translation>
    </message>
    <message>
        <source>vendor-files 需要厂家 Windows 工具的文件夹</source>
        <translation>vendor-files 需要廠家 Windows 工具的資料夾</translation>
    </message>
    <message>
        <source>%1 需要一个值</source>
        <translation>%1 需要一個值</translation>
    </message>
    <message>
        <source>未知语言 %1 (可用: en, zh_CN, zh_TW)</source>
        <translation>未知語言 %1 (可用: en, zh_CN, zh_TW)</translation>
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
        <translation>用法: kestrelup-cli 命令 [選項]
在終端中升級已連接的諾沃 USB 音頻設備的固件,
和 kestrelup 窗口的做法一樣.

命令:
  list                      已連接的支持設備 (型號, 版本, 序列號, 路徑)
  version                   設備的固件版本
  check                     向升級服務器查詢最新固件
  flash FILE [--yes] [--force]
                            用磁盤上的固件文件 (.bin) 升級
  upgrade [--yes] [--force]
                            查詢, 下載 (校驗) 並升級最新固件
  reboot                    重啟設備
  history [--limit N]       本機上每次升級的記錄, 最早的在前
  vendor-files DIR          從廠家 Windows 工具的資料夾 DIR 取得 btapi.dll
                            和 VELD.exe (及其 DLL), 在 Linux 上經 wine 升級
  attach                    跟隨本機上正在進行的升級: 設備, 文件, 進度和結果

選項:
  --json        在標準輸出上只打印一個 JSON 文檔, 出錯時也是
                ({&quot;error&quot;: {&quot;code&quot;, &quot;reason&quot;, &quot;message&quot;}}, code 即退出狀態)
  --device D    選擇序列號或路徑為 D 的設備 (連接了多個設備時必須給出)
  --lang L      界面語言: en, zh_CN, zh_TW (默認跟隨終端的 LANGUAGE,
                LC_ALL, LC_MESSAGES, LANG, 其次是保存的語言)
  -y, --yes     確認時回答是 (沒有終端時必须給出)
  --force       升級文件名與設備型號不符的文件 (flash);
                電量低, 設備正在播放或磁盤空間不足時仍然升級
  --limit N     只顯示最近的 N 條記錄
  -h, --help    顯示此幫助並退出; 命令之後給出時顯示該命令的幫助
  --version     顯示程序版本並退出 (與 --json 一起時為 JSON)

退出狀態:
  0    成功
  1    操作失敗 (升級, 下載或校驗, 設備錯誤, 服務器無應答,
       取不到本機的升級鎖, 寫不了升級記錄)
  2    用法錯誤 (未知命令或選項, 文件不存在, 需要確認或被拒絕)
  3    沒有支持的設備
  4    多個相同的設備
  5    沒有可用的升級 (check, upgrade); 定時任務可視為成功
       attach: 本機上沒有正在進行的升級
  6    本機上另一個升級或讀取正在進行 (version, reboot 也被拒絕)
  7    被型號檢查拒絕 (沒有 --force)
  8    升級沒有生效: 設備重啟後仍然報告原來的版本
  9    電腦或設備還沒準備好: 電量低, 設備正在播放或磁盤空間不足
       (沒有 --force)
  10   連接了多個設備而沒有用 --device 選擇
  130  升級開始前被 Ctrl-C 中斷 (SIGTERM 為 143, 關閉終端為 129)

進度和提示寫在標準錯誤上, 標準輸出只有命令的結果.
Ctrl-C, SIGTERM 和關閉終端會停止下載 (不留下不完整的文件); 正在進行的
升級不會被中斷, 它會運行到結束.
升級之後會等待設備重啟 (最多 40 秒) 並讀取它的版本; 設備沒有回來時
退出狀態為 0, 下次發現設備時會核實記錄.

環境變量:
  KESTRELUP_RELEASE_SERVER  升級服務器的地址
  KESTRELUP_RETURN_WAIT_S   升級後等待設備重啟的秒數 (最多 40)
  KESTRELUP_FLASH_LOCK      本機升級鎖的文件, 代替
                            /run/lock/kestrelup-flash.lock
  KESTRELUP_MIN_BATTERY     用電池時升級所需的最低電量 (百分比, 預設 10)
  KESTRELUP_PROC_ROOT       代替 /proc 讀取聲卡 (測試用)
  KESTRELUP_SYS_ROOT        代替 /sys 讀取聲卡 (測試用)

設置 (config.json), 日誌和下載文件夾與 kestrelup 窗口共用;
升級鎖與本機的所有用戶共用.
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
        <translation>用法: kestrelup-cli list [--json]
列出每個已連接的支持設備: 型號, 固件版本, 序列號和路徑.
序列號或路徑可以交給其他命令的 --device.

例子:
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
        <translation>用法: kestrelup-cli version [--device D] [--json]
讀出設備的固件版本.

例子:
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
        <translation>用法: kestrelup-cli check [--device D] [--json]
向升級服務器查詢設備的最新固件; 沒有可用的升級時退出狀態為 5.

例子:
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
        <translation>用法: kestrelup-cli flash FILE [--device D] [--yes] [--force] [--json]
用磁盤上的固件文件 (.bin) 升級設備. 文件名須以單詞形式包含設備型號,
否則需要 --force. 沒有終端時需要 --yes.

例子:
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
        <translation>用法: kestrelup-cli upgrade [--device D] [--yes] [--json]
查詢, 下載 (校驗) 並升級最新固件, 然後等待設備重啟並讀取它的版本.
沒有終端時需要 --yes.

例子:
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
        <translation>用法: kestrelup-cli reboot [--device D] [--json]
重啟設備.

例子:
  kestrelup-cli reboot --device 0001
</translation>
    </message>
    <message>
        <source>用法: kestrelup-cli history [--limit N] [--json]
本机上每次升级的记录, 最早的在前.

例子:
  kestrelup-cli history --limit 5
</source>
        <translation>用法: kestrelup-cli history [--limit N] [--json]
本機上每次升級的記錄, 最早的在前.

例子:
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
        <translation>用法: kestrelup-cli vendor-files DIR [--json]
從廠家 Windows 工具的資料夾 DIR 取得 btapi.dll 和 VELD.exe (及其 DLL),
在 Linux 上經 wine 升級.

例子:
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
        <translation>用法: kestrelup-cli attach [--json]
跟隨本機上正在進行的升級, 從它的開始: 設備, 固件文件, 進度和結果
(來自升級日誌, 不論是哪個程式開始的升級). 升級結束時退出, 退出狀態
與開始升級的程式給出的相同; 沒有正在進行的升級時為 5; 升級屬於另一個
用戶而讀不到它的日誌時為 6.

例子:
  kestrelup-cli attach
  kestrelup-cli attach --json
</translation>
    </message>
</context>
<context>
    <name>ConsoleFrontEnd</name>
    <message>
        <source>没有这个文件: %1</source>
        <translation>沒有這個文件: %1</translation>
    </message>
    <message>
        <source>需要确认: 没有可以提问的终端, 请加上 --yes 运行</source>
        <translation>需要確認: 沒有可以提問的終端, 請加上 --yes 運行</translation>
    </message>
    <message>
        <source>已中断.</source>
        <translation>已中斷.</translation>
    </message>
    <message>
        <source>升级不会被中断: 它会运行到结束. 请勿断开设备.</source>
        <translation>升級不會被中斷: 它會運行到結束. 請勿斷開設備.</translation>
    </message>
    <message>
        <source>--force 可以强制升级此文件.</source>
        <translation>--force 可以強制升級此文件.</translation>
    </message>
    <message>
        <source>没有序列号或路径为 %1 的设备. 已连接的设备:</source>
        <translation>沒有序列號或路徑為 %1 的設備. 已連接的設備:</translation>
    </message>
    <message>
        <source>连接了多个设备, 请用 --device 序列号或路径选择一个:</source>
        <translation>連接了多個設備, 請用 --device 序列號或路徑選擇一個:</translation>
    </message>
    <message>
        <source>用文件 %1 升级 %2 (现在运行 %3)?</source>
        <translation>用文件 %1 升級 %2 (現在運行 %3)?</translation>
    </message>
    <message>
        <source>用文件 %1 将 %2 从 %3 升级到 %4?</source>
        <translation>用文件 %1 將 %2 從 %3 升級到 %4?</translation>
    </message>
</context>
<context>
    <name>HistoryDialog</name>
    <message>
        <source>升级历史</source>
        <translation>升級歷史</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>時間</translation>
    </message>
    <message>
        <source>设备</source>
        <translation>設備</translation>
    </message>
    <message>
        <source>原版本</source>
        <translation>原版本</translation>
    </message>
    <message>
        <source>新版本</source>
        <translation>新版本</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>結果</translation>
    </message>
    <message>
        <source>固件文件</source>
        <translation>固件文件</translation>
    </message>
    <message>
        <source>历史记录由更新版本的程序写入,无法读取: %1</source>
        <translation>歷史記錄由更新版本的程序寫入,無法讀取: %1</translation>
    </message>
    <message>
        <source>无法读取历史记录: %1</source>
        <translation>無法讀取歷史記錄: %1</translation>
    </message>
    <message>
        <source>历史记录已损坏,已移到 %1,新的历史记录从现在开始.</source>
        <translation>歷史記錄已損壞,已移到 %1,新的歷史記錄從現在開始.</translation>
    </message>
    <message>
        <source>进行中</source>
        <translation>進行中</translation>
    </message>
    <message>
        <source>已确认</source>
        <translation>已確認</translation>
    </message>
    <message>
        <source>未生效</source>
        <translation>未生效</translation>
    </message>
    <message>
        <source>未确认</source>
        <translation>未確認</translation>
    </message>
    <message>
        <source>版本不符</source>
        <translation>版本不符</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>失敗</translation>
    </message>
    <message>
        <source>中断</source>
        <translation>中斷</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>2.请暂时关闭电脑上的音乐播放软件或者其他有音乐输出的软件，避免升级过程还在播放音乐.<byte value="xd"/></source>
        <translation>2.請暫時關閉電腦上的音樂播放軟件或其他有音樂輸出的軟件，避免升級過程還在播放音樂.
</translation>
    </message>
    <message>
        <source>3.升级开始后, 请勿关闭软件或断开设备连接!如果发生错误, 请重新插拔设备再升级.</source>
        <translation>3. 升級開始後，請勿關閉軟件或斷開設備連接！如果發生錯誤，請重新插拔設備再進行升級.</translation>
    </message>
    <message>
        <source>升级注意:<byte value="xd"/>1.USB 线直接连接电脑和解码设备，中间不要加 USB 集线器或者其他设备.<byte value="xd"/></source>
        <translation>升級注意：
1.USB 線直接連接電腦和解碼設備，中間不要加 USB 集線器或其他設備.
</translation>
    </message>
    <message>
        <source>升级进度</source>
        <translation>升級進度</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>固件地址</source>
        <translation>固件地址</translation>
    </message>
    <message>
        <source>固件版本</source>
        <translation>固件版本</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>本地升级</source>
        <translation>本地升級</translation>
    </message>
    <message>
        <source>此设备支持Peq设置,点击下载Peq设置工具</source>
        <translation>此設備支持Peq設置，點擊下載Peq設置工具</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>网络升级</source>
        <translation>網絡升級</translation>
    </message>
    <message>
        <source>设备列表</source>
        <translation>設備列表</translation>
    </message>
    <message>
        <source>重启</source>
        <translation>重啟</translation>
    </message>
    <message>
        <source>升级历史</source>
        <translation>升級歷史</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>kestrelup %1 已发布,请用软件包管理器安装</source>
        <translation>kestrelup %1 已發佈，請用套件管理員安裝</translation>
    </message>
    <message>
        <source>有新的版本,需要立即更新吗?</source>
        <translation>有新的版本，需要立即更新嗎？</translation>
    </message>
    <message>
        <source>没有找到设备</source>
        <translation>設備沒有找到</translation>
    </message>
    <message>
        <source>诺沃升级工具</source>
        <translation>諾沃升級工具</translation>
    </message>
    <message>
        <source>无法启动升级程序,软件将正常启动.</source>
        <translation>無法啓動升級程序，軟件將正常啓動。</translation>
    </message>
    <message>
        <source>正在升级或读取设备,请等它完成后再更新本软件.</source>
        <translation>正在升級或讀取設備，請等它完成後再更新本軟體。</translation>
    </message>
</context>
<context>
    <name>QUIWidget</name>
    <message>
        <source>PS黑色</source>
        <translation>PS黑色</translation>
    </message>
    <message>
        <source>浅灰色</source>
        <translation>淺灰色</translation>
    </message>
    <message>
        <source>浅蓝色</source>
        <translation>淺藍色</translation>
    </message>
    <message>
        <source>浅黑色</source>
        <translation>淺黑色</translation>
    </message>
    <message>
        <source>深灰色</source>
        <translation>深灰色</translation>
    </message>
    <message>
        <source>深蓝色</source>
        <translation>深藍色</translation>
    </message>
    <message>
        <source>深黑色</source>
        <translation>深黑色</translation>
    </message>
    <message>
        <source>灰色</source>
        <translation>灰色</translation>
    </message>
    <message>
        <source>白色扁平</source>
        <translation>白色扁平</translation>
    </message>
    <message>
        <source>蓝色</source>
        <translation>藍色</translation>
    </message>
    <message>
        <source>银色</source>
        <translation>银色</translation>
    </message>
    <message>
        <source>黑色</source>
        <translation>黑色</translation>
    </message>
    <message>
        <source>黑色扁平</source>
        <translation>黑色扁平</translation>
    </message>
</context>
<context>
    <name>Readiness</name>
    <message>
        <source>电池电量只有 %1%,低于升级所需的 %2%.请先接上充电器,再升级.</source>
        <translation>電池電量只有 %1%,低於升級所需的 %2%.請先接上充電器,再升級.</translation>
    </message>
    <message>
        <source>设备的声卡 %1(card %2)正在播放或录音.请先停止用它播放,再升级.</source>
        <translation>設備的音效卡 %1(card %2)正在播放或錄音.請先停止用它播放,再升級.</translation>
    </message>
    <message>
        <source>%1 所在的磁盘空间不足:需要 %2,只有 %3 可用.请先腾出空间,再升级.</source>
        <translation>%1 所在的磁碟空間不足:需要 %2,只有 %3 可用.請先騰出空間,再升級.</translation>
    </message>
    <message>
        <source>仍然要升级吗?</source>
        <translation>仍然要升級嗎?</translation>
    </message>
    <message>
        <source>电脑正在使用电池(电量 %1%).升级期间最好接上充电器.</source>
        <translation>電腦正在使用電池(電量 %1%).升級期間最好接上充電器.</translation>
    </message>
    <message>
        <source>没有找到 UPower,未检查电池电量.</source>
        <translation>沒有找到 UPower,未檢查電池電量.</translation>
    </message>
    <message>
        <source>没有找到电池,未检查电量.</source>
        <translation>沒有找到電池,未檢查電量.</translation>
    </message>
    <message>
        <source>根据此型号之前的升级,大约需要 %1 分钟.</source>
        <translation>根據此型號之前的升級,大約需要 %1 分鐘.</translation>
    </message>
    <message>
        <source>根据此型号之前的升级,大约需要 %1 秒.</source>
        <translation>根據此型號之前的升級,大約需要 %1 秒.</translation>
    </message>
    <message>
        <source>大约还需 %1 分钟</source>
        <translation>大約還需 %1 分鐘</translation>
    </message>
    <message>
        <source>大约还需 %1 秒</source>
        <translation>大約還需 %1 秒</translation>
    </message>
    <message>
        <source>设备正在自行完成升级,这段时间没有输出是正常的,最多 %1 秒.</source>
        <translation>設備正在自行完成升級,這段時間沒有輸出是正常的,最多 %1 秒.</translation>
    </message>
    <message>
        <source>正在等待设备重启,这段时间没有输出是正常的,最多 %1 秒.</source>
        <translation>正在等待設備重啟,這段時間沒有輸出是正常的,最多 %1 秒.</translation>
    </message>
</context>
<context>
    <name>UpgradeSession</name>
    <message>
        <source>已取消升级.</source>
        <translation>已取消升級.</translation>
    </message>
    <message>
        <source>没有找到设备</source>
        <translation>設備沒有找到</translation>
    </message>
    <message>
        <source>注意:检测到有多个相同ID值的设备,为防止升级错误,请先拔除再升级!</source>
        <translation>注意：檢測到有多個相同ID值的設備，爲防止升級錯誤，請先拔除再升級！</translation>
    </message>
    <message>
        <source>正在升级中,请勿关闭软件!</source>
        <translation>正在升級中，請勿關閉軟件！</translation>
    </message>
    <message>
        <source>[当前固件版本:%1]</source>
        <translation>[當前固件版本：%1]</translation>
    </message>
    <message>
        <source>%1 最新版本:%2
此版本更新内容:
%3
如果你需要更新此版本,请点击&quot;网络升级&quot;按钮</source>
        <translation>%1 最新版本： %2
此版本更新內容：
%3
如果你需要更新此版本，請點擊&quot;網絡升級&quot;按鈕</translation>
    </message>
    <message>
        <source>上次对 %1 的升级(%2)被中断,设备的固件可能不完整!</source>
        <translation>上次對 %1 的升級（%2）被中斷，設備的固件可能不完整！</translation>
    </message>
    <message>
        <source>上次对 %1 的升级(%2)已完成,尚未核实:设备下次报告它的版本时核实.</source>
        <translation>上次對 %1 的升級（%2）已完成，尚未核實：設備下次報告它的版本時核實.</translation>
    </message>
    <message>
        <source>设备没有回答它的名称和固件版本.</source>
        <translation>設備沒有回答它的名稱和固件版本.</translation>
    </message>
    <message>
        <source>另一项升级正在进行.</source>
        <translation>另一項升級正在進行.</translation>
    </message>
    <message>
        <source>设备 %1 没有接受重启命令: %2.请重新插拔设备后再试.</source>
        <translation>設備 %1 沒有接受重啟命令: %2.請重新插拔設備後再試.</translation>
    </message>
    <message>
        <source>升级服务器没有应答.</source>
        <translation>升級服務器沒有應答.</translation>
    </message>
    <message>
        <source>此设备无最新的固件</source>
        <translation>此設備無最新的固件。</translation>
    </message>
    <message>
        <source>[当前固件版本:%1]
</source>
        <translation>[當前固件版本：%1]
</translation>
    </message>
    <message>
        <source>没有选择固件文件.</source>
        <translation>沒有選擇固件文件.</translation>
    </message>
    <message>
        <source>确定要升级本固件吗?</source>
        <translation>確定要升級本固件嗎？</translation>
    </message>
    <message>
        <source>注意:选择的固件可能不是设备的升级固件,
继续升级可能会导致错误,设备无法启动, 是否继续升级?</source>
        <translation>注意：選擇的固件可能不是設備的升級固件，
繼續升級可能會導致錯誤，設備無法啓動，是否繼續升級？</translation>
    </message>
    <message>
        <source>固件文件名与设备型号 %1 不符,未升级.</source>
        <translation>固件文件名與設備型號 %1 不符,未升級.</translation>
    </message>
    <message>
        <source>固件信息有误,文件名不安全,已取消升级.</source>
        <translation>固件信息有誤，文件名不安全，已取消升級。</translation>
    </message>
    <message>
        <source>固件已经存在,开始升级.</source>
        <translation>固件已經存在，開始升級。</translation>
    </message>
    <message>
        <source>下载最新固件
当前下载进度:%1%</source>
        <translation>下載最新固件...
當前下載進度：%1%</translation>
    </message>
    <message>
        <source>固件下载失败:%1</source>
        <translation>固件下載失敗：%1</translation>
    </message>
    <message>
        <source>固件校验失败,文件已损坏,已取消升级.</source>
        <translation>固件校驗失敗，文件已損壞，已取消升級。</translation>
    </message>
    <message>
        <source>下载期间选择的设备已改变,未升级.</source>
        <translation>下載期間選擇的設備已改變，未升級。</translation>
    </message>
    <message>
        <source>固件下载完毕,但正在升级中,未升级此固件.</source>
        <translation>固件下載完畢，但正在升級中，未升級此固件。</translation>
    </message>
    <message>
        <source>固件下载完毕,开始升级.</source>
        <translation>固件下載完畢，開始升級。</translation>
    </message>
    <message>
        <source>设备已改变,未升级.</source>
        <translation>設備已改變，未升級。</translation>
    </message>
    <message>
        <source>正在读取设备的固件版本,请稍候再试.</source>
        <translation>正在讀取設備的固件版本，請稍候再試。</translation>
    </message>
    <message>
        <source>读取版本期间设备已改变.</source>
        <translation>讀取版本期間設備已改變。</translation>
    </message>
    <message>
        <source>固件文件名含有引号、反斜杠或控制字符,未升级.请给文件改名后再升级.</source>
        <translation>固件文件名含有引號、反斜杠或控制字符，未升級。請給文件改名後再升級。</translation>
    </message>
    <message>
        <source>另一个程序正在升级设备,请等它完成后再升级.</source>
        <translation>另一個程式正在升級設備，請等它完成後再升級。</translation>
    </message>
    <message>
        <source>无法取得本机的升级锁,未升级:
%1</source>
        <translation>無法取得本機的升級鎖，未升級：
%1</translation>
    </message>
    <message>
        <source>无法写入升级记录,未升级.请检查数据文件夹是否可写.</source>
        <translation>無法寫入升級記錄，未升級。請檢查資料夾是否可寫入。</translation>
    </message>
    <message>
        <source>升级开始,请勿关闭软件或断开设备连接!如果发生错误,请重新插拔设备再升级.</source>
        <translation>升級開始，請勿關閉軟件或斷開設備連接！如果發生錯誤，請重新插拔設備再升級。</translation>
    </message>
    <message>
        <source>固件文件是空的,无法升级!</source>
        <translation>固件文件是空的，無法升級！</translation>
    </message>
    <message>
        <source>升级发生了错误,可能是设备没正确连接或者工具路径问题.<byte value="xd"/></source>
        <translation>升級發生了錯誤，可能是設備沒有正確連接，或者工具路徑有問題.
</translation>
    </message>
    <message>
        <source>1.设备没正确连接问题请重新插拔设备再重试<byte value="xd"/></source>
        <translation>1.若設備沒有正確連接，請重新插拔設備再試一次.
</translation>
    </message>
    <message>
        <source>2.工具路径问题请安装到非中文路径并且不带空格符号的路径下面再重试.</source>
        <translation>如果問題與工具路徑有關，請安裝到非中文路徑並且不帶空格符號的路徑下再重試。</translation>
    </message>
    <message>
        <source>数据下载完毕,等待设备重启.....请稍候!</source>
        <translation>數據下載完畢，等待設備重啓.....請稍候！</translation>
    </message>
    <message>
        <source>升级完毕!</source>
        <translation>升級完畢！</translation>
    </message>
    <message>
        <source>升级出错,请重新插拔设备,重启软件再升级!</source>
        <translation>升級出錯，請重新插拔設備，重啓軟件再升級！</translation>
    </message>
    <message>
        <source>固件更新中,请等待设备自动升级.....</source>
        <translation>固件更新中，請等待設備自動升級.....</translation>
    </message>
    <message>
        <source>设备更新中.....请稍候!</source>
        <translation>設備更新中.....請稍候！</translation>
    </message>
    <message>
        <source>设备正在自行完成升级,请勿拔出设备,直到设备重启!</source>
        <translation>設備正在自行完成升級，請勿拔出設備，直到設備重啓！</translation>
    </message>
    <message>
        <source>上次对 %1 的升级被中断,是否用固件 %2 重新升级?</source>
        <translation>上次對 %1 的升級被中斷，是否用固件 %2 重新升級？</translation>
    </message>
    <message>
        <source>固件没有签名,已取消升级.</source>
        <translation>固件沒有簽名，已取消升級。</translation>
    </message>
    <message>
        <source>固件签名格式有误,已取消升级.</source>
        <translation>固件簽名格式有誤，已取消升級。</translation>
    </message>
    <message>
        <source>固件签名验证失败,已取消升级.</source>
        <translation>固件簽名驗證失敗，已取消升級。</translation>
    </message>
    <message>
        <source>正在等待设备重启</source>
        <translation>正在等待設備重啓</translation>
    </message>
    <message>
        <source>设备没有回来;下次发现它时会检查它的版本.</source>
        <translation>設備沒有回來；下次發現它時會檢查它的版本.</translation>
    </message>
    <message>
        <source>设备仍然报告 %1:升级没有生效!</source>
        <translation>設備仍然報告 %1：升級沒有生效！</translation>
    </message>
    <message>
        <source>设备现在运行 %1.</source>
        <translation>設備現在運行 %1.</translation>
    </message>
    <message>
        <source>设备现在报告 %1(升级前 %2,发布的版本 %3).</source>
        <translation>設備現在報告 %1（升級前 %2，發布的版本 %3）.</translation>
    </message>
    <message>
        <source>设备升级前运行 %1,现在运行 %2.</source>
        <translation>設備升級前運行 %1，現在運行 %2.</translation>
    </message>
    <message>
        <source>之前对 %1 的升级已核实:%2</source>
        <translation>之前對 %1 的升級已核實：%2</translation>
    </message>
    <message>
        <source>这个设备的升级程序是 Windows 程序,需要 wine 才能运行.请先安装 wine 软件包(sudo apt install wine)再升级.</source>
        <translation>這個設備的升級程式是 Windows 程式，需要 wine 才能執行。請先安裝 wine 軟體套件(sudo apt install wine)再升級。</translation>
    </message>
    <message>
        <source>在 Linux 上升级缺少所需的 Windows 文件: %1
请把它们放到 %2 下面,或者用下面的命令从厂家 Windows 工具的文件夹中取得:
kestrelup-cli vendor-files 文件夹</source>
        <translation>在 Linux 上升級缺少所需的 Windows 檔案：%1
請把它們放到 %2 下面，或者用下面的命令從廠家 Windows 工具的資料夾中取得：
kestrelup-cli vendor-files 資料夾</translation>
    </message>
    <message>
        <source>第一次使用 wine: 正在准备它的环境(在 %1),这需要一些时间,请稍候.....</source>
        <translation>第一次使用 wine：正在準備它的環境(在 %1)，這需要一些時間，請稍候.....</translation>
    </message>
    <message>
        <source>固件签名声明的型号不是此设备的型号,已取消升级.</source>
        <translation>固件簽名聲明的型號不是此設備的型號，已取消升級.</translation>
    </message>
    <message>
        <source>固件签名声明的版本与服务器提供的版本不符,已取消升级.</source>
        <translation>固件簽名聲明的版本與伺服器提供的版本不符，已取消升級.</translation>
    </message>
    <message>
        <source>固件签名声明的大小或摘要与下载的文件不符,已取消升级.</source>
        <translation>固件簽名聲明的大小或摘要與下載的檔案不符，已取消升級.</translation>
    </message>
    <message>
        <source>固件是比已接受的发布更旧的发布,可能是重放的旧版本,已取消升级.</source>
        <translation>固件是比已接受的發佈更舊的發佈，可能是重放的舊版本，已取消升級.</translation>
    </message>
    <message>
        <source>固件签名声明已过期,已取消升级.</source>
        <translation>固件簽名聲明已過期，已取消升級.</translation>
    </message>
    <message>
        <source>固件签名中没有有效的发布声明,已取消升级.</source>
        <translation>固件簽名中沒有有效的發佈聲明，已取消升級.</translation>
    </message>
    <message>
        <source>发布密钥无法使用,已拒绝下载:%1</source>
        <translation>發佈密鑰無法使用，已拒絕下載：%1</translation>
    </message>
    <message>
        <source>无法询问升级服务器 %1: %2.请检查网络连接后重新选择设备.</source>
        <translation>無法詢問升級服務器 %1: %2.請檢查網絡連接後重新選擇設備.</translation>
    </message>
    <message>
        <source>无法询问升级服务器,不知道是否有更新的固件.请检查网络连接后重新选择设备.</source>
        <translation>無法詢問升級服務器,不知道是否有更新的固件.請檢查網絡連接後重新選擇設備.</translation>
    </message>
    <message>
        <source>无法打开设备 %1: 没有访问权限.请安装 udev 规则 /usr/lib/udev/rules.d/70-kestrelup.rules, 在本机座席的图形登录中运行本程序, 然后重新插拔设备.</source>
        <translation>無法打開設備 %1: 沒有訪問權限.請安裝 udev 規則 /usr/lib/udev/rules.d/70-kestrelup.rules, 在本機座席的圖形登錄中運行本程序, 然後重新插拔設備.</translation>
    </message>
    <message>
        <source>无法打开设备 %1: %2.请重新插拔设备.</source>
        <translation>無法打開設備 %1: %2.請重新插拔設備.</translation>
    </message>
    <message>
        <source>升级程序最后的输出:
%1</source>
        <translation>升級程序最後的輸出:
%1</translation>
    </message>
    <message>
        <source>正在进行的升级: %1, 固件 %2 (用户 %3)</source>
        <translation>正在進行的升級: %1, 固件 %2 (用戶 %3)</translation>
    </message>
    <message>
        <source>另一个程序正在读取设备,升级将在它读完后开始.....</source>
        <translation>另一個程式正在讀取設備，升級將在它讀完後開始.....</translation>
    </message>
</context>
<context>
    <name>VendorFilesCommand</name>
    <message>
        <source>不是 Windows 程序文件</source>
        <translation>不是 Windows 程式檔案</translation>
    </message>
    <message>
        <source>不是 x86-64 或 x86 的程序</source>
        <translation>不是 x86-64 或 x86 的程式</translation>
    </message>
    <message>
        <source>位数与载入它的程序不同 (32 位和 64 位)</source>
        <translation>位數與載入它的程式不同 (32 位元和 64 位元)</translation>
    </message>
    <message>
        <source>无法复制</source>
        <translation>無法複製</translation>
    </message>
    <message>
        <source>已取得 %1 -&gt; %2</source>
        <translation>已取得 %1 -&gt; %2</translation>
    </message>
    <message>
        <source>(32 位: wine 需要 wine32 软件包才能运行它)</source>
        <translation>(32 位元: wine 需要 wine32 軟體套件才能執行它)</translation>
    </message>
    <message>
        <source>已跳过 %1: %2</source>
        <translation>已跳過 %1: %2</translation>
    </message>
    <message>
        <source>在 %1 中没有找到 %2</source>
        <translation>在 %1 中沒有找到 %2</translation>
    </message>
    <message>
        <source>%1 不是文件夹</source>
        <translation>%1 不是資料夾</translation>
    </message>
</context>
</TS>
