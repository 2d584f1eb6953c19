; The Windows installer: a per-user install without administrator rights into %LOCALAPPDATA%\Programs\Quorine, a
; Start-menu shortcut and the user's uninstall entry (the keys the per-app list reads). An upgrade asks a running
; program to end before its files are replaced (its engine then gives the proxy settings back), keeps the user's
; preferences (%APPDATA%\Quorine, never touched here). At the end the program starts, unless the install was silent
; (/S) and no program was running before it.
; The uninstaller ends the program, puts back proxy settings a killed run may have left, and removes the program's
; files, shortcut and its Run, RunOnce and uninstall entries.
;
; makensis -DVERSION=1.0.0 -DPUBLISHER="..." -DBIN_DIR=<folder with quorine.exe and veskel.dll> -DOUT_FILE=<exe>
; A 64-bit Unicode installer for a 64-bit program: no WOW64 redirection of the system folder or the registry.
Target amd64-unicode
RequestExecutionLevel user
!include LogicLib.nsh
!ifdef FAST_COMPRESSION
    SetCompressor zlib ; make-installer --fast: tests
!else
    SetCompressor /SOLID lzma
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorine"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUNONCE_KEY "Software\Microsoft\Windows\CurrentVersion\RunOnce"

Name "Quorine"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\Quorine"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
LoadLanguageFile "${NSISDIR}\Contrib\Language files\SimpChinese.nlf"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "Quorine"
VIAddVersionKey /LANG=2052 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=2052 "FileDescription" "Quorine 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "© ${PUBLISHER}"

Var Upgrade     ; 1 when a version is installed already: no folder to choose, the window closes by itself
Var Relaunch    ; 1 when the program starts at the end

Page directory skipOnUpgrade
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == ""
        StrCpy $Upgrade 0
    ${Else}
        StrCpy $Upgrade 1
    ${EndIf}
FunctionEnd

Function skipOnUpgrade
    ${If} $Upgrade == 1
        Abort
    ${EndIf}
FunctionEnd

; Asks the program in $INSTDIR (any running instance of the user's) to end, and waits until it has:
; exit code 0 when one ran and ended, 1 when none ran, 2 when it did not end in time.
!macro EndRunningProgram result
    StrCpy ${result} 1
    ${If} ${FileExists} "$INSTDIR\quorine.exe"
        ExecWait '"$INSTDIR\quorine.exe" --exit' ${result}
    ${EndIf}
!macroend

Section "Quorine"
    SetOutPath "$INSTDIR"
    ${If} ${Silent}
        StrCpy $Relaunch 0
    ${Else}
        StrCpy $Relaunch 1
    ${EndIf}
    !insertmacro EndRunningProgram $0
    ${If} $0 == 0
        StrCpy $Relaunch 1
    ${ElseIf} $0 == 2
        Abort "Quorine 仍在运行，请退出后重试。"
    ${EndIf}
    File "${BIN_DIR}\quorine.exe"
    File "${BIN_DIR}\veskel.dll"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\Quorine.lnk" "$INSTDIR\quorine.exe"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Quorine"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quorine.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

    ${If} $Upgrade == 1
        SetAutoClose true
    ${EndIf}
    ${If} $Relaunch == 1
        Exec '"$INSTDIR\quorine.exe"'
    ${EndIf}
SectionEnd

Section "Uninstall"
    !insertmacro EndRunningProgram $0
    ; A killed run leaves its logon repair: run it now, while its engine is still here, then remove it.
    ReadRegStr $1 HKCU "${RUNONCE_KEY}" "QuorineProxyRepair"
    ${If} $1 != ""
        ExecWait '"$SYSDIR\rundll32.exe" "$INSTDIR\veskel.dll",proxy_repair_at_logon'
        DeleteRegValue HKCU "${RUNONCE_KEY}" "QuorineProxyRepair"
    ${EndIf}
    DeleteRegValue HKCU "${RUN_KEY}" "Quorine"
    Delete "$SMPROGRAMS\Quorine.lnk"
    Delete "$INSTDIR\quorine.exe"
    Delete "$INSTDIR\veskel.dll"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
