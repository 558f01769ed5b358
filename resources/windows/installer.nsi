; The Windows installer: scripts/build-windows.sh runs
;   makensis -DVERSION=0.1.0 -DSOURCE_DIR=<the deployed folder> -DICON=<its .ico> -DOUTPUT=<setup.exe> installer.nsi
;
; It installs for the current user, into %LOCALAPPDATA%\Programs\QuorvelSend, with no
; administrator rights asked for. Run as administrator, it also lets the program through
; Windows Firewall on private networks: without that Windows drops the beacons and the uploads
; that arrive, and a peer "does not show up". It adds the program to Explorer's "Send to" menu
; (a shortcut in the user's SendTo folder: Explorer passes the chosen files to the window, or to
; the window already open). The uninstaller removes what was installed, the shortcuts, the
; rules and the program's start with the system (the value the program writes to the user's
; Run key when asked to); the received files, the settings and the logs stay the user's.
; /S installs or uninstalls silently.

Unicode true
; 64-bit throughout: the program is, and a 64-bit installer also runs where 32-bit programs
; cannot (Wine without its 32-bit half, Windows on ARM without x86 emulation).
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"

!ifndef VERSION
  !error "VERSION, SOURCE_DIR, ICON and OUTPUT come from scripts/build-windows.sh"
!endif

!define PRODUCT "Quorvel Send"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvelSend"
!define FIREWALL_RULE "Quorvel Send"
; Where the program's setting "start with the system" puts its value (src/platform/autostart_win.cpp).
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "QuorvelSend"

Name "${PRODUCT}"
OutFile "${OUTPUT}"
InstallDir "$LOCALAPPDATA\Programs\QuorvelSend"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel user
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1049 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка ${PRODUCT}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "Quorvel"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\quorvel-send.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

; The two programs (the window, and the same program for the console) may take connections.
!macro AddFirewallRule program
  nsExec::ExecToLog 'netsh advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow \
    program="$INSTDIR\${program}" enable=yes profile=private'
  Pop $0
!macroend

Section "${PRODUCT}"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File /r "${SOURCE_DIR}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\quorvel-send.exe"
  CreateShortCut "$SENDTO\${PRODUCT}.lnk" "$INSTDIR\quorvel-send.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quorvel-send.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Quorvel"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; Firewall rules need an administrator; an ordinary user gets the program without them (and
  ; Windows asks about the firewall the first time the program listens).
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 == "Admin"
    ; A reinstall must not leave the rules doubled.
    nsExec::ExecToLog 'netsh advfirewall firewall delete rule name="${FIREWALL_RULE}"'
    Pop $0
    !insertmacro AddFirewallRule "quorvel-send.exe"
    !insertmacro AddFirewallRule "quorvel-send.com"
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "FirewallRules" 1
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  ReadRegDWORD $1 HKCU "${UNINSTALL_KEY}" "FirewallRules"
  ${If} $1 == 1
    UserInfo::GetAccountType
    Pop $0
    ${If} $0 == "Admin"
      nsExec::ExecToLog 'netsh advfirewall firewall delete rule name="${FIREWALL_RULE}"'
      Pop $0
    ${Else}
      DetailPrint "Правила брандмауэра «${FIREWALL_RULE}» удалит запуск от имени администратора"
    ${EndIf}
  ${EndIf}

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$SENDTO\${PRODUCT}.lnk"
  ; A start with the system would name a program no longer there.
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ; Only what the installer put there: a folder the user pointed at may hold other things.
  Delete "$INSTDIR\quorvel-send.exe"
  Delete "$INSTDIR\quorvel-send.com"
  Delete "$INSTDIR\*.dll"
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\styles"
  RMDir /r "$INSTDIR\tls"
  RMDir /r "$INSTDIR\translations"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
