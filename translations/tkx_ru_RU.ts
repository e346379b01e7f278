<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>AboutForm</name>
    <message>
        <source>About</source>
        <translation>О программе</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Версия:</translation>
    </message>
    <message>
        <source>build:</source>
        <translation>сборка:</translation>
    </message>
</context>
<context>
    <name>AboutView</name>
    <message>
        <source>Get apps for other platforms and learn more</source>
        <translation>Приложения для других платформ и подробнее о сервисе</translation>
    </message>
    <message>
        <source>Refund policy</source>
        <translation>Условия возврата средств</translation>
    </message>
    <message>
        <source>Privacy Policy</source>
        <translation>Политика конфиденциальности</translation>
    </message>
    <message>
        <source>Terms of Service</source>
        <translation>Условия использования</translation>
    </message>
</context>
<context>
    <name>AdsTrackerMalvareSettingsPage</name>
    <message>
        <source>Reconnect the VPN to apply the changes.</source>
        <translation>Переподключите VPN, чтобы изменения вступили в силу.</translation>
    </message>
    <message>
        <source>Content Restriction</source>
        <translation>Ограничение контента</translation>
    </message>
    <message>
        <source>Block Ads</source>
        <translation>Блокировать рекламу</translation>
    </message>
    <message>
        <source>Block Trackers</source>
        <translation>Блокировать трекеры</translation>
    </message>
    <message>
        <source>Block Malware</source>
        <translation>Блокировать вредоносные сайты</translation>
    </message>
    <message>
        <source>We create lists of addresses that serve ads, track your activities on the Internet and are owned by scammers so that you can block them with one tap and get to a better Internet.</source>
        <translation>Мы составляем списки адресов, которые показывают рекламу, следят за вашими действиями в интернете или принадлежат мошенникам, чтобы вы могли заблокировать их одним щелчком и пользоваться интернетом без них.</translation>
    </message>
</context>
<context>
    <name>ChatModel</name>
    <message>
        <source>Logs sent to support</source>
        <translation>Журналы отправлены в поддержку</translation>
    </message>
    <message>
        <source>Sending…</source>
        <translation>Отправляется…</translation>
    </message>
</context>
<context>
    <name>ChatPage</name>
    <message>
        <source>Support</source>
        <translation>Поддержка</translation>
    </message>
    <message>
        <source>Message...</source>
        <translation>Сообщение…</translation>
    </message>
    <message>
        <source>View</source>
        <translation>Посмотреть</translation>
    </message>
    <message>
        <source>FAQ</source>
        <translation>Частые вопросы</translation>
    </message>
    <message>
        <source>Support</source>
        <comment>support dialog button</comment>
        <extracomment>The support dialog&apos;s button that stays on the page to write to the support team.</extracomment>
        <translation>Написать</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Отправить</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>The logs do not contain any personal data, only information about how the application works. Send them to support?</source>
        <translation>Журналы не содержат личных данных — только сведения о работе приложения. Отправить их в поддержку?</translation>
    </message>
</context>
<context>
    <name>ChatView</name>
    <message>
        <source>Support cannot be reached right now.</source>
        <translation>Поддержка сейчас недоступна.</translation>
    </message>
    <message>
        <source>The logs were not sent.</source>
        <translation>Журналы не отправлены.</translation>
    </message>
    <message>
        <source>The logs were not sent: they could not be packed on this computer. Check that the disk has free space and try again.</source>
        <translation>Журналы не отправлены: их не удалось упаковать на этом компьютере. Проверьте, есть ли место на диске, и попробуйте снова.</translation>
    </message>
    <message>
        <source>Your message was not sent and is still in the message field.</source>
        <translation>Сообщение не отправлено и осталось в поле ввода.</translation>
    </message>
    <message>
        <source>Your message may have reached support: the connection was cut before the service answered. It is still in the message field. Open the support page again later and look for it in the conversation before you send it again.</source>
        <translation>Сообщение могло дойти до поддержки: связь прервалась раньше, чем ответил сервис. Оно осталось в поле ввода. Позже откройте страницу поддержки снова и найдите его в переписке, прежде чем отправлять ещё раз.</translation>
    </message>
</context>
<context>
    <name>CreateAccountElement</name>
    <message>
        <source>Sign up</source>
        <translation>Зарегистрироваться</translation>
    </message>
    <message>
        <source>Already have an account?</source>
        <translation>Уже есть аккаунт?</translation>
    </message>
</context>
<context>
    <name>CustomDrawer</name>
    <message>
        <source>Main</source>
        <translation>Главная</translation>
    </message>
    <message>
        <source>Subscription</source>
        <translation>Подписка</translation>
    </message>
    <message>
        <source>Refer a friend</source>
        <translation>Пригласить друга</translation>
    </message>
    <message>
        <source>Gift a VPN</source>
        <translation>Подарить VPN</translation>
    </message>
    <message>
        <source>Preferences</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>Аккаунт</translation>
    </message>
    <message>
        <source>Promo codes</source>
        <translation>Промокоды</translation>
    </message>
    <message>
        <source>FAQ</source>
        <translation>Частые вопросы</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>Поддержка</translation>
    </message>
    <message>
        <source>About</source>
        <translation>О программе</translation>
    </message>
    <message>
        <source>Log Out</source>
        <translation>Выйти</translation>
    </message>
    <message>
        <source>Dev mode</source>
        <translation>Режим разработчика</translation>
    </message>
    <message>
        <source>ID: </source>
        <translation>ID: </translation>
    </message>
</context>
<context>
    <name>DeviceDelegate</name>
    <message>
        <source>Name: </source>
        <translation>Название: </translation>
    </message>
    <message>
        <source>ID: </source>
        <translation>ID: </translation>
    </message>
    <message>
        <source>You can see the ID in the application menu or extension settings.</source>
        <translation>ID можно посмотреть в меню приложения или в настройках расширения.</translation>
    </message>
    <message>
        <source>Activity: </source>
        <translation>Последняя активность: </translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Отключить</translation>
    </message>
</context>
<context>
    <name>DeviceModel</name>
    <message>
        <source>MMM d, yyyy HH:mm</source>
        <extracomment>The date and time of a device&apos;s last activity, as a QDateTime format (English month names).</extracomment>
        <translation>dd.MM.yyyy HH:mm</translation>
    </message>
</context>
<context>
    <name>DevicesLimitationPage</name>
    <message>
        <source>Device Limit</source>
        <translation>Лимит устройств</translation>
    </message>
    <message>
        <source>Please disconnect one of these devices to continue.&lt;br&gt;You can manage your devices in the &quot;%1&quot; section of the Personal Area.</source>
        <translation>Чтобы продолжить, отключите одно из этих устройств.&lt;br&gt;Управлять устройствами можно в разделе «%1» личного кабинета.</translation>
    </message>
    <message>
        <source>Profile</source>
        <translation>Профиль</translation>
    </message>
    <message>
        <source>Disconnect this device?</source>
        <translation>Отключить это устройство?</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Отключить</translation>
    </message>
</context>
<context>
    <name>HomeView</name>
    <message>
        <source>Not connected</source>
        <translation>Не подключено</translation>
    </message>
    <message>
        <source>Connecting</source>
        <translation>Подключение…</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Подключено</translation>
    </message>
    <message>
        <source>Authentication</source>
        <translation>Аутентификация…</translation>
    </message>
    <message>
        <source>Service launch</source>
        <translation>Запуск службы…</translation>
    </message>
    <message>
        <source>Disconnecting</source>
        <translation>Отключение…</translation>
    </message>
    <message>
        <source>Waiting for net</source>
        <translation>Ожидание сети…</translation>
    </message>
    <message>
        <source>The kill switch could not be turned on. Retrying…</source>
        <translation>Kill Switch не включился. Пробуем снова…</translation>
    </message>
    <message>
        <source>The VPN service is not available. Waiting for it to start…</source>
        <translation>Служба VPN недоступна. Ждём её запуска…</translation>
    </message>
    <message>
        <source>The VPN service is not available. Restart the computer or reinstall the program.</source>
        <translation>Служба VPN недоступна. Перезагрузите компьютер или переустановите программу.</translation>
    </message>
    <message>
        <source>The connection was lost. Reconnecting…</source>
        <translation>Соединение прервалось. Переподключаемся…</translation>
    </message>
    <message>
        <source>Waiting for the VPN service</source>
        <translation>Ожидание службы VPN…</translation>
    </message>
    <message>
        <source>The connection was lost. Reconnecting… The kill switch holds your traffic until the connection is back.</source>
        <translation>Соединение прервалось. Переподключаемся… Kill Switch не пропускает трафик, пока соединение не восстановится.</translation>
    </message>
    <message>
        <source>The VPN service has not turned the kill switch off yet, so your traffic may be held. Retrying…</source>
        <translation>Служба VPN ещё не выключила Kill Switch, поэтому трафик может не проходить. Пробуем снова…</translation>
    </message>
</context>
<context>
    <name>LocationsForm</name>
    <message>
        <source>Location</source>
        <translation>Локация</translation>
    </message>
    <message>
        <source>Select the location through which your device will go online after connecting.</source>
        <translation>Выберите локацию, через которую устройство будет выходить в интернет после подключения.</translation>
    </message>
    <message>
        <source>Search for location...</source>
        <translation>Найти локацию…</translation>
    </message>
    <message>
        <source>Whitelists Circumvention</source>
        <translation>Обход белых списков</translation>
    </message>
    <message>
        <source>Please use these locations only if you’re having difficulties with the usual ones.</source>
        <translation>Используйте эти локации, только если с обычными возникли трудности.</translation>
    </message>
    <message>
        <source>Main Locations</source>
        <translation>Основные локации</translation>
    </message>
    <message>
        <source>Other locations</source>
        <translation>Другие локации</translation>
    </message>
    <message>
        <source>We recommend using these locations only when you need to connect to them.</source>
        <translation>Рекомендуем подключаться к этим локациям, только когда нужны именно они.</translation>
    </message>
    <message>
        <source>No location matches your search.</source>
        <translation>По запросу не найдено ни одной локации.</translation>
    </message>
</context>
<context>
    <name>LoginElement</name>
    <message>
        <source>Login</source>
        <translation>Войти</translation>
    </message>
    <message>
        <source>Password recovery</source>
        <translation>Восстановление пароля</translation>
    </message>
</context>
<context>
    <name>LoginForm</name>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>Sign-in not kept</source>
        <translation>Вход не сохранён</translation>
    </message>
</context>
<context>
    <name>LoginPasswordItem</name>
    <message>
        <source>E-mail</source>
        <translation>Эл. почта</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Пароль</translation>
    </message>
</context>
<context>
    <name>LoginView</name>
    <message>
        <source>The VPN service has not turned the kill switch off yet, so your traffic may be held. Retrying…</source>
        <translation>Служба VPN ещё не выключила Kill Switch, поэтому трафик может не проходить. Пробуем снова…</translation>
    </message>
    <message>
        <source>Password should contain both letters and numbers and contain at least 8 symbols</source>
        <translation>Пароль должен быть не короче 8 символов и содержать буквы и цифры.</translation>
    </message>
    <message>
        <source>Enter E-mail</source>
        <translation>Введите адрес эл. почты</translation>
    </message>
    <message>
        <source>Wrong login!</source>
        <translation>Некорректный адрес эл. почты</translation>
    </message>
    <message>
        <source>Enter Password</source>
        <translation>Введите пароль</translation>
    </message>
    <message>
        <source>By creating an account, you agree to our %1 and %2.</source>
        <translation>Создавая аккаунт, вы принимаете наши %1 и %2.</translation>
    </message>
    <message>
        <source>Terms of Service</source>
        <translation>Условия использования</translation>
    </message>
    <message>
        <source>Privacy Policy</source>
        <translation>Политику конфиденциальности</translation>
    </message>
    <message>
        <source>Your sign-in cannot be kept on this computer: the program&apos;s settings file cannot be written, so your session was not stored. Make sure the disk is not full and your user account may write to its own folders, then sign in again.</source>
        <translation>Сохранить вход на этом компьютере невозможно: файл настроек программы недоступен для записи, поэтому сеанс не сохранён. Проверьте, что диск не заполнен и ваша учётная запись может записывать в свои папки, затем войдите снова.</translation>
    </message>
    <message>
        <source>Your sign-in cannot be kept on this computer: the system could not protect your session for your user account, so it was not stored. Sign out of Windows and sign in to it again, then sign in here once more.</source>
        <translation>Сохранить вход на этом компьютере невозможно: системе не удалось защитить сеанс для вашей учётной записи, поэтому он не сохранён. Выйдите из Windows и войдите в неё снова, затем войдите здесь ещё раз.</translation>
    </message>
</context>
<context>
    <name>LogoutQuestion</name>
    <message>
        <source>The connection is active. Do you really want to leave?</source>
        <translation>VPN подключён. Выйти из аккаунта? Подключение будет разорвано.</translation>
    </message>
    <message>
        <source>Log Out</source>
        <translation>Выйти</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
</context>
<context>
    <name>PreferencesForm</name>
    <message>
        <source>Preferences</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>You need to restart the application to apply the changes.
If the VPN is connected, it will be disconnect.

Restart now?</source>
        <translation>Чтобы изменения вступили в силу, приложение нужно перезапустить.
Если VPN подключён, он будет отключён.

Перезапустить сейчас?</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Перезапустить</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Общие</translation>
    </message>
    <message>
        <source>Run on macOS startup</source>
        <translation>Запускать при входе в macOS</translation>
    </message>
    <message>
        <source>Run on Windows startup</source>
        <translation>Запускать вместе с Windows</translation>
    </message>
    <message>
        <source>Connect at app start</source>
        <translation>Подключаться при запуске</translation>
    </message>
    <message>
        <source>Minimized launch</source>
        <translation>Запускать свёрнутым</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Язык</translation>
    </message>
    <message>
        <source>Appearance</source>
        <translation>Оформление</translation>
    </message>
    <message>
        <source>Split Tunneling</source>
        <translation>Раздельное туннелирование</translation>
    </message>
    <message>
        <source>Mode</source>
        <translation>Режим</translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation>Дополнительно</translation>
    </message>
    <message>
        <source>Protocol</source>
        <translation>Протокол</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Порт</translation>
    </message>
    <message>
        <source>Kill Switch</source>
        <translation>Kill Switch</translation>
    </message>
    <message>
        <source>Block direct access to the Internet if the VPN is interrupted but the application is running.
If the VPN was turned off by the user or the application was closed by the user or for any other reason, the Internet will work directly.</source>
        <translation>Блокировать прямой доступ в интернет, если VPN прервался, а приложение работает.
Если вы сами выключили VPN или закрыли приложение (или оно закрылось по другой причине), интернет будет работать напрямую.</translation>
    </message>
    <message>
        <source>VPN Only Access</source>
        <translation>Доступ только через VPN</translation>
    </message>
    <message>
        <source>Block direct access to the Internet at all times, even if the VPN has been turned off by the user or the application is closed for any reason.

Please note that during the Mac boot process, traffic will be blocked only after the application&apos;s background process has started.</source>
        <translation>Всегда блокировать прямой доступ в интернет, даже если VPN выключен пользователем или приложение закрыто по любой причине.

Обратите внимание: при загрузке Mac трафик блокируется только после запуска фонового процесса приложения.</translation>
    </message>
    <message>
        <source>Local network access</source>
        <translation>Доступ к локальной сети</translation>
    </message>
    <message>
        <source>Block Ads, Trackers and Malware</source>
        <translation>Реклама, трекеры и вредоносные сайты</translation>
    </message>
    <message>
        <source>Install beta versions</source>
        <translation>Устанавливать бета-версии</translation>
    </message>
    <message>
        <source>You can get updates before everyone else, helping us test new features and improvements.
Do not enable it if application stability is more important.</source>
        <translation>Вы будете получать обновления раньше всех и поможете нам тестировать новые функции и улучшения.
Не включайте, если стабильность приложения для вас важнее.</translation>
    </message>
    <message>
        <source>Current version: </source>
        <translation>Текущая версия: </translation>
    </message>
    <message>
        <source>Latest version: </source>
        <translation>Последняя версия: </translation>
    </message>
    <message>
        <source>Check for updates</source>
        <translation>Проверить обновления</translation>
    </message>
    <message>
        <source>Dev mode</source>
        <translation>Режим разработчика</translation>
    </message>
    <message>
        <source>%1%</source>
        <extracomment>The interface scale in percent.</extracomment>
        <translation>%1&#xa0;%</translation>
    </message>
    <message>
        <source>Printers, network drives and other devices of your local network stay reachable while the VPN is on.</source>
        <translation>Принтеры, сетевые диски и другие устройства вашей локальной сети остаются доступны, пока включён VPN.</translation>
    </message>
    <message>
        <source>Use the default scale (%1)</source>
        <translation>Использовать стандартный масштаб (%1)</translation>
    </message>
</context>
<context>
    <name>PreferencesPresenter</name>
    <message>
        <source>Auto</source>
        <translation>Авто</translation>
    </message>
</context>
<context>
    <name>PreferencesView</name>
    <message>
        <source>As in the system</source>
        <translation>Как в системе</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>Светлое</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>Тёмное</translation>
    </message>
    <message>
        <source>All Apps</source>
        <translation>Все приложения</translation>
    </message>
    <message>
        <source>Custom Set</source>
        <translation>Только выбранные</translation>
    </message>
    <message>
        <source>Exclusion</source>
        <translation>Все, кроме выбранных</translation>
    </message>
    <message>
        <source>Ads</source>
        <translation>Реклама</translation>
    </message>
    <message>
        <source>Trackers</source>
        <translation>Трекеры</translation>
    </message>
    <message>
        <source>Malware</source>
        <translation>Вредоносные сайты</translation>
    </message>
    <message>
        <source>No restrictions</source>
        <translation>Без ограничений</translation>
    </message>
</context>
<context>
    <name>PromoCodeForm</name>
    <message>
        <source>Apply</source>
        <translation>Применить</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
</context>
<context>
    <name>PromoCodesPage</name>
    <message>
        <source>Promo codes</source>
        <translation>Промокоды</translation>
    </message>
    <message>
        <source>If you have a promo code, please enter it here.</source>
        <translation>Введите промокод, если он у вас есть.</translation>
    </message>
    <message>
        <source>Code</source>
        <translation>Код</translation>
    </message>
</context>
<context>
    <name>ProtocolTables</name>
    <message>
        <source>Auto</source>
        <translation>Авто</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Paid till </source>
        <translation>Оплачено до </translation>
    </message>
    <message>
        <source>Renew Subscription</source>
        <translation>Продлить подписку</translation>
    </message>
</context>
<context>
    <name>RecoveryElement</name>
    <message>
        <source>Password recovery</source>
        <translation>Восстановление пароля</translation>
    </message>
    <message>
        <source>E-mail</source>
        <translation>Эл. почта</translation>
    </message>
    <message>
        <source>Recover</source>
        <translation>Восстановить</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Назад</translation>
    </message>
    <message>
        <source>Check your email</source>
        <translation>Проверьте почту</translation>
    </message>
    <message>
        <source>We have sent a password recovery link to your email.</source>
        <translation>Мы отправили ссылку для восстановления пароля на вашу почту.</translation>
    </message>
</context>
<context>
    <name>ReferralCodesPage</name>
    <message>
        <source>Refer a friend</source>
        <translation>Пригласить друга</translation>
    </message>
    <message>
        <source>Send this code to a new user, and after his first payment, you and the other user will receive a month of subscription as a gift.</source>
        <translation>Отправьте этот код новому пользователю: после его первой оплаты вы оба получите месяц подписки в подарок.</translation>
    </message>
    <message>
        <source>The code has been copied to your clipboard.</source>
        <translation>Код скопирован в буфер обмена.</translation>
    </message>
    <message>
        <source>If you have a code from another user, enter it before the first payment.</source>
        <translation>Если у вас есть код от другого пользователя, введите его до первой оплаты.</translation>
    </message>
    <message>
        <source>Referral code</source>
        <translation>Реферальный код</translation>
    </message>
</context>
<context>
    <name>RequestFailure</name>
    <message>
        <source>Cannot connect to the service. Check your internet connection and try again.</source>
        <translation>Нет связи с сервисом. Проверьте интернет и попробуйте снова.</translation>
    </message>
    <message>
        <source>The service&apos;s reply could not be read. Try again later or update the program.</source>
        <translation>Ответ сервиса не удалось прочитать. Попробуйте позже или обновите программу.</translation>
    </message>
    <message>
        <source>Your session has ended. Please sign in again.</source>
        <translation>Сеанс завершён. Войдите снова.</translation>
    </message>
    <message>
        <source>The service could not handle the request. Try again in a few minutes.</source>
        <translation>Сервису не удалось выполнить запрос. Попробуйте ещё раз через несколько минут.</translation>
    </message>
</context>
<context>
    <name>SignInSignUpItem</name>
    <message>
        <source>Sign In</source>
        <translation>Вход</translation>
    </message>
    <message>
        <source>Sign Up</source>
        <translation>Регистрация</translation>
    </message>
</context>
<context>
    <name>SplitTunnelSettingsPage</name>
    <message>
        <source>Split Tunneling</source>
        <translation>Раздельное туннелирование</translation>
    </message>
    <message>
        <source>You can choose which apps will or will not use the VPN.
&lt;br&gt;If you are experiencing issues with the feature, please review its %1.</source>
        <translation>Вы можете выбрать, какие приложения будут или не будут работать через VPN.
&lt;br&gt;Если с этой функцией возникают проблемы, ознакомьтесь с её %1.</translation>
    </message>
    <message>
        <source>terms and limitations</source>
        <translation>условиями и ограничениями</translation>
    </message>
    <message>
        <source>Mode</source>
        <translation>Режим</translation>
    </message>
    <message>
        <source>Select apps that use VPN</source>
        <translation>Приложения, работающие через VPN</translation>
    </message>
    <message>
        <source>Apps that do not use VPN</source>
        <translation>Приложения, работающие без VPN</translation>
    </message>
</context>
<context>
    <name>SplitTunnelSettingsPageList</name>
    <message>
        <source>Find an app...</source>
        <translation>Найти приложение…</translation>
    </message>
    <message>
        <source>Select another app...</source>
        <translation>Выбрать другое приложение…</translation>
    </message>
    <message>
        <source>No applications found. Choose one with the link above.</source>
        <translation>Приложения не найдены. Выберите приложение по ссылке выше.</translation>
    </message>
    <message>
        <source>No application matches your search.</source>
        <translation>По запросу не найдено ни одного приложения.</translation>
    </message>
</context>
<context>
    <name>SplitTunnelSettingsView</name>
    <message>
        <source>All Apps</source>
        <translation>Все приложения</translation>
    </message>
    <message>
        <source>Custom Set</source>
        <translation>Только выбранные</translation>
    </message>
    <message>
        <source>Exclusion</source>
        <translation>Все, кроме выбранных</translation>
    </message>
    <message>
        <source>Select an application</source>
        <translation>Выберите приложение</translation>
    </message>
    <message>
        <source>Executable files (*.exe)</source>
        <translation>Исполняемые файлы (*.exe)</translation>
    </message>
</context>
<context>
    <name>TKXApplication</name>
    <message>
        <source>Traffic still blocked</source>
        <translation>Трафик всё ещё заблокирован</translation>
    </message>
    <message>
        <source>The VPN service kept the kill switch on, so your traffic stays blocked until TalvexVPN starts again.</source>
        <translation>Служба VPN оставила Kill Switch включённым, поэтому трафик будет заблокирован до следующего запуска TalvexVPN.</translation>
    </message>
    <message>
        <source>Traffic may still be blocked</source>
        <translation>Трафик может быть всё ещё заблокирован</translation>
    </message>
    <message>
        <source>The VPN service did not confirm that the kill switch is off, so your traffic may stay blocked until TalvexVPN starts again.</source>
        <translation>Служба VPN не подтвердила, что Kill Switch выключен, поэтому трафик может оставаться заблокированным до следующего запуска TalvexVPN.</translation>
    </message>
    <message>
        <source>DNS-leak protection may still be on</source>
        <translation>Защита от утечки DNS может быть всё ещё включена</translation>
    </message>
    <message>
        <source>The VPN service did not confirm that DNS-leak protection is off, so websites may not open until TalvexVPN starts again.</source>
        <translation>Служба VPN не подтвердила, что защита от утечки DNS выключена, поэтому сайты могут не открываться до следующего запуска TalvexVPN.</translation>
    </message>
    <message>
        <source>DNS-leak protection may stay on too.</source>
        <translation>Защита от утечки DNS тоже может остаться включённой.</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Отключиться</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Подключиться</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Открыть</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Выход</translation>
    </message>
</context>
</TS>
