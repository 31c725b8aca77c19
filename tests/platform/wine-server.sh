#!/bin/sh
# Starts or stops the Wine server that the Windows tests share, in the prefix
# named by WINEPREFIX. Usage: wine-server.sh start|stop WINESERVER WINE
set -u
action=$1 server=$2 wine=$3

# A server left from test discovery or an earlier run would refuse the new settings.
"$server" -k 2>/dev/null
[ "$action" = stop ] && exit 0

# Persistent, so that each test program starts in a fraction of a second; it
# still ends by itself half a minute after the last program.
"$server" -p30 </dev/null >/dev/null 2>&1 || exit 1
# The first program of a new server starts Wine's services; tests that start
# together would otherwise wait for them.
"$wine" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || exit 1
# A new prefix has automatic proxy detection on, whose discovery (WPAD) would
# ask the network for a configuration host: the user's connection settings
# say direct (version 0x46, flags 1, empty proxy, bypass and script texts).
settings=46000000000000000100000000000000000000000000000000000000
"$wine" reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections' \
  /v DefaultConnectionSettings /t REG_BINARY /d "$settings" /f </dev/null >/dev/null 2>&1 || exit 1
# Wine links the user's Downloads folder to the Linux home (or ~/Downloads):
# what the tests download stays in the prefix instead.
downloads="$WINEPREFIX/drive_c/users/$(id -un)/Downloads"
if [ -L "$downloads" ]; then
  rm -f "$downloads" && mkdir -p "$downloads" || exit 1
fi
