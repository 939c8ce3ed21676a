; The Windows installer of the MCR-Server, made by the build (windows-installer).
; Under the folder the user chooses it puts BIN\ (the programs, the LOCAL.INI
; template, the uninstaller) and DATAMCR\ beside it, the data directory the
; server expects. It installs for the current user without elevation: the server
; writes bookings and its log into DATAMCR, so the folder has to stay writable
; for the user who runs it, and the autostart is that user's too.
;
; Defines given by the build:
;   VERSION   the project version, four numbers
;   STAGE     the folder with the stripped programs and LOCAL.INI.example
;   OUTFILE   the installer to write
;   PROGRAM   what the Start menu entry and the autostart run:
;             korterm-tray.exe, or korterm.exe in a build without the tray
;   TRAY      defined when korterm-tray.exe is in STAGE
;   ICON      the program's icon for the installer and the uninstaller (optional)
;
; Silent use:  setup.exe /S [/NOAUTOSTART] [/D=folder]   (/D last, unquoted)
;              folder\BIN\uninstall.exe /S
; Both refuse (exit status 2) while a server holds the mutex "KORTERM".

Target amd64-unicode
Unicode true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh

!define NAME "MCR-Server"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Temporix MCR-Server"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "MCR-Server"
!define SHORTCUT "$SMPROGRAMS\MCR-Server.lnk"
!define UNINSTALLER "uninstall.exe"

Name "${NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Temporix MCR-Server"
; An update goes where the last installation went.
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show
BrandingText "${NAME} ${VERSION}"

!define MUI_ABORTWARNING
!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_COMPONENTSPAGE_SMALLDESC
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductName" "${NAME}"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileDescription" "Installation des ${NAME}"
VIAddVersionKey /LANG=${LANG_GERMAN} "LegalCopyright" "2026 The MCR-Server maintainers"

; Files of a running server cannot be replaced or removed: a running instance
; holds the named mutex "KORTERM" (korterm.exe and korterm-tray.exe alike).
!macro RefuseWhileRunning what
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "KORTERM") p .r0'
  ${If} $0 != 0
    System::Call 'kernel32::CloseHandle(p r0)'
    MessageBox MB_OK|MB_ICONSTOP "Der ${NAME} läuft. Bitte beenden Sie ihn und starten Sie die ${what} danach erneut." /SD IDOK
    Abort
  ${EndIf}
!macroend

Section "${NAME}" SecServer
  SectionIn RO
  SetOutPath "$INSTDIR\BIN"
  File "${STAGE}\korterm.exe"
  File "${STAGE}\korterm-data.exe"
!ifdef TRAY
  File "${STAGE}\korterm-tray.exe"
!endif
  File "${STAGE}\LOCAL.INI.example"
  ; The data directory; what is in it from earlier installations stays as it is.
  CreateDirectory "$INSTDIR\DATAMCR"
  WriteUninstaller "$INSTDIR\BIN\${UNINSTALLER}"

  SetShellVarContext current
  CreateShortcut "${SHORTCUT}" "$INSTDIR\BIN\${PROGRAM}" "" "$INSTDIR\BIN\${PROGRAM}" 0 \
                 SW_SHOWNORMAL "" "${NAME}"

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\BIN\${PROGRAM}"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\BIN\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\BIN\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR\BIN" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

Section "Autostart für diesen Benutzer" SecAutostart
  WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\BIN\${PROGRAM}"'
SectionEnd

; An update without the autostart takes back the autostart of this installation.
Section "-AutostartDeselected"
  ${IfNot} ${SectionIsSelected} ${SecAutostart}
    ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${If} $0 == '"$INSTDIR\BIN\${PROGRAM}"'
      DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${EndIf}
  ${EndIf}
SectionEnd

; Silent installations choose the autostart with /NOAUTOSTART.
Function .onInit
  !insertmacro RefuseWhileRunning "Installation"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NOAUTOSTART" $1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SecAutostart}
  ${EndIf}
FunctionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecServer} "Die Programme in BIN und der Ordner DATAMCR für die Daten der Station."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecAutostart} "Startet ${PROGRAM} bei der Anmeldung dieses Benutzers."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; The uninstaller lies in BIN ($INSTDIR); the installation is the folder above.
Var Top

Function un.onInit
  ${GetFileName} "$INSTDIR" $0
  ${If} $0 != "BIN"
    MessageBox MB_OK|MB_ICONSTOP "Das Programm zum Entfernen liegt nicht im Ordner BIN einer Installation." /SD IDOK
    Abort
  ${EndIf}
  ${GetParent} "$INSTDIR" $Top
  !insertmacro RefuseWhileRunning "Deinstallation"
FunctionEnd

Section "Uninstall"
  ; The autostart, the Start menu entry and the entry in the list of programs
  ; only when they belong to this installation (a later one may have taken them).
  ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${If} $0 == '"$INSTDIR\${PROGRAM}"'
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${EndIf}
  ReadRegStr $0 HKCU "${UNINST_KEY}" "InstallLocation"
  ${If} $0 == $Top
    SetShellVarContext current
    Delete "${SHORTCUT}"
    DeleteRegKey HKCU "${UNINST_KEY}"
  ${EndIf}

  ; BIN goes: the programs, the templates and this machine's LOCAL.INI. Only
  ; these names are deleted; a folder with other files in it stays.
  Delete "$INSTDIR\korterm.exe"
  Delete "$INSTDIR\korterm-tray.exe"
  Delete "$INSTDIR\korterm-data.exe"
  Delete "$INSTDIR\LOCAL.INI.example"
  Delete "$INSTDIR\LOCAL.INI"
  Delete "$INSTDIR\${UNINSTALLER}"
  SetOutPath "$Top"
  RMDir "$INSTDIR"
  ${If} ${FileExists} "$INSTDIR\*.*"
    DetailPrint "$INSTDIR enthält noch andere Dateien und bleibt."
  ${EndIf}
  ; DATAMCR holds the station's bookings: it always stays.
  DetailPrint "Die Daten in $Top\DATAMCR bleiben erhalten."
SectionEnd
