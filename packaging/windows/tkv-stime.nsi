; The Windows installer: a per-machine install into Program Files with
; Start-menu shortcuts to the program and its user guide, an uninstaller and
; an entry in the list of installed programs. tools/make-release.sh runs
; makensis with
;   -DVERSION=x.y.z -DBINDIR=<folder of the .exe files> -DOUTFILE=<setup.exe>
;   -DREADME=<README.md> -DGUIDE=<guide.html>
; and, for what was built, -DHAVE_WINDOW (tkv-stime.exe), -DHAVE_DEVSIM
; (tkv-devsim.exe) and -DICON=<tkv-stime.ico>.
; The installed programs keep their files in the user's folder
; (%APPDATA%\Velmorit LTD), never in Program Files; the uninstaller removes
; its own files by name and the folder only if empty, so anything a user put
; there stays.
; A 64-bit installer for 64-bit programs (and one that Wine's 64-bit loader runs).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh

!define PRODUCT "tkv-stime"
!define PUBLISHER "Velmorit LTD"
!define SHORTCUT "Отключение перевода часов"
!define GUIDE_SHORTCUT "Отключение перевода часов — руководство пользователя"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; "Open with" for the configuration and project files: the program is listed
; beside the maker's own tools and never takes the default away from them
; (the extensions' own keys are left alone; only a value under
; OpenWithProgids is ours).
!define PROGID "Velmorit.TkvStime.File"
!define APP_KEY "Software\Classes\Applications\tkv-stime.exe"
!macro OPEN_WITH_ADD EXT
    WriteRegStr HKLM "${APP_KEY}\SupportedTypes" "${EXT}" ""
    WriteRegStr HKLM "Software\Classes\${EXT}\OpenWithProgids" "${PROGID}" ""
!macroend
!macro OPEN_WITH_REMOVE EXT
    DeleteRegValue HKLM "Software\Classes\${EXT}\OpenWithProgids" "${PROGID}"
    DeleteRegKey /ifempty HKLM "Software\Classes\${EXT}\OpenWithProgids"
    DeleteRegKey /ifempty HKLM "Software\Classes\${EXT}"
!macroend

Name "${SHORTCUT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1049 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1049 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1049 "FileDescription" "${SHORTCUT}: установка"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "© 2026 ${PUBLISHER}"

!ifdef ICON
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING
; The stock titles repeat the long name after their own words and lose its
; end on two lines.
!define MUI_WELCOMEPAGE_TITLE "Установка программы «${SHORTCUT}»"
!define MUI_WELCOMEPAGE_TITLE_3LINES
!define MUI_WELCOMEPAGE_TEXT "Программа «${SHORTCUT}» будет установлена на этот компьютер для всех пользователей.$\r$\n$\r$\nОна отключает автоматический перевод часов на летнее и зимнее время в контроллерах ТКВ-3 и устройствах ГРВ, ДЛНМ и ФЯ-2.$\r$\n$\r$\nНажмите «Далее», чтобы продолжить."
!define MUI_FINISHPAGE_TITLE "Программа «${SHORTCUT}» установлена"
!define MUI_FINISHPAGE_TITLE_3LINES
; No start from here: the installer runs elevated, and so would the program,
; writing its settings where the user's own runs do not look.
!ifdef HAVE_WINDOW
!define MUI_FINISHPAGE_TEXT "Запустите программу из меню «Пуск»: «${SHORTCUT}».$\r$\n$\r$\nРуководство пользователя открывается там же («${GUIDE_SHORTCUT}») и клавишей F1 в окне программы."
!else
!define MUI_FINISHPAGE_TEXT "Командная строка: $INSTDIR\tkv-stime-cli.exe --help.$\r$\n$\r$\nРуководство пользователя — в меню «Пуск»: «${GUIDE_SHORTCUT}»."
!endif

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

Function .onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section "-Программа"
    SetOutPath "$INSTDIR"
!ifdef HAVE_WINDOW
    File "${BINDIR}\tkv-stime.exe"
!endif
    File "${BINDIR}\tkv-stime-cli.exe"
!ifdef HAVE_DEVSIM
    File "${BINDIR}\tkv-devsim.exe"
!endif
    File "/oname=README.md" "${README}"
    File "/oname=guide.html" "${GUIDE}"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateShortcut "$SMPROGRAMS\${GUIDE_SHORTCUT}.lnk" "$INSTDIR\guide.html"

!ifdef HAVE_WINDOW
    CreateShortcut "$SMPROGRAMS\${SHORTCUT}.lnk" "$INSTDIR\tkv-stime.exe"
    !define DISPLAY_ICON "$INSTDIR\tkv-stime.exe"
    WriteRegStr HKLM "Software\Classes\${PROGID}" "" "Файл конфигурации или проекта"
    WriteRegStr HKLM "Software\Classes\${PROGID}\shell\open" "FriendlyAppName" "${SHORTCUT}"
    WriteRegStr HKLM "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\tkv-stime.exe" "%1"'
    WriteRegStr HKLM "${APP_KEY}" "FriendlyAppName" "${SHORTCUT}"
    WriteRegStr HKLM "${APP_KEY}\shell\open\command" "" '"$INSTDIR\tkv-stime.exe" "%1"'
    !insertmacro OPEN_WITH_ADD ".t0"
    !insertmacro OPEN_WITH_ADD ".t1"
    !insertmacro OPEN_WITH_ADD ".t2"
    !insertmacro OPEN_WITH_ADD ".g0"
    !insertmacro OPEN_WITH_ADD ".tkv"
    !insertmacro OPEN_WITH_ADD ".grw"
!else
    !define DISPLAY_ICON "$INSTDIR\uninstall.exe"
!endif

    WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "${SHORTCUT}"
    WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "${DISPLAY_ICON}"
    WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKLM "${UNINST_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
    ; By name: files that the user put beside the program stay.
    Delete "$INSTDIR\tkv-stime.exe"
    Delete "$INSTDIR\tkv-stime-cli.exe"
    Delete "$INSTDIR\tkv-devsim.exe"
    Delete "$INSTDIR\README.md"
    Delete "$INSTDIR\guide.html"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${SHORTCUT}.lnk"
    Delete "$SMPROGRAMS\${GUIDE_SHORTCUT}.lnk"
    DeleteRegKey HKLM "${UNINST_KEY}"
    !insertmacro OPEN_WITH_REMOVE ".t0"
    !insertmacro OPEN_WITH_REMOVE ".t1"
    !insertmacro OPEN_WITH_REMOVE ".t2"
    !insertmacro OPEN_WITH_REMOVE ".g0"
    !insertmacro OPEN_WITH_REMOVE ".tkv"
    !insertmacro OPEN_WITH_REMOVE ".grw"
    DeleteRegKey HKLM "${APP_KEY}"
    DeleteRegKey HKLM "Software\Classes\${PROGID}"
SectionEnd
