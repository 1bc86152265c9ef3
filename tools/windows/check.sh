#!/usr/bin/env bash
# Checks the Windows build of the modules against what the host expects of them:
#   tools/windows/check.sh out/release out/windows
# - each module DLL exports exactly mcn_main (ordinal 1) and qkvercn1 (ordinal 2), each native
#   stand-in bridge exactly the symbols of its .def file;
# - every DLL and program imports only Windows' own DLLs;
# - under wine64, zovmodcheck.exe loads each DLL by name from the module directory, calls
#   qkvercn1 and mcn_main and checks the records; its output must equal that of the Linux build's
#   zovmodcheck over the .so files.
# Wine runs with a throw-away prefix; its loader is found where Debian's wine64 installs it.
set -euo pipefail
linuxDir=$1
windowsDir=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
objdump=x86_64-w64-mingw32-objdump
failures=0

fail() {
  echo "check: $*" >&2
  failures=$((failures + 1))
}

# "ordinal name" per export, in name order.
exportsOf() {
  "$objdump" -p "$1" | awk '
    /^Ordinal Base/ { base = $3 }
    /^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
    table && /^$/ { table = 0 }
    table { gsub(/[\[\]]/, ""); print $1 + base, $2 }' | sort -k2
}

importsOf() {
  "$objdump" -p "$1" | awk '/DLL Name:/ { print $3 }'
}

# Windows' own DLLs, the C runtime among them.
systemDll() {
  local name=${1,,}
  case "$name" in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | ntdll.dll | advapi32.dll | user32.dll | \
      api-ms-win-*.dll) return 0 ;;
  esac
  return 1
}

modules="$windowsDir/modules"
expectedModuleExports=$'1 mcn_main\n2 qkvercn1'
for name in zovpeng zovaeng zovpinet zovafnet zovpinat zovafnat; do
  dll="$modules/$name.dll"
  if [ ! -f "$dll" ]; then
    fail "$dll was not built"
    continue
  fi
  actual=$(exportsOf "$dll")
  case $name in
    zovpinat | zovafnat)
      expected=$(sed -n 's/^  *\([A-Za-z_][A-Za-z0-9_]*\)$/\1/p' "$src/nativebridge/$name.def" | sort)
      actual=$(echo "$actual" | awk '{ print $2 }')
      ;;
    *) expected=$expectedModuleExports ;;
  esac
  [ "$actual" = "$expected" ] ||
    fail "$name.dll exports"$'\n'"$actual"$'\n'"instead of"$'\n'"$expected"
done
for image in "$modules"/*.dll "$windowsDir"/tools/windows/*.exe; do
  for dll in $(importsOf "$image"); do
    systemDll "$dll" || fail "$(basename "$image") imports $dll, not a Windows system DLL"
  done
done
echo "check: exports and imports of $(ls "$modules" | wc -l) DLLs checked" >&2

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || true)
[ -n "$wine" ] || { echo "check: wine64 is not installed" >&2; exit 1; }
# No debug channels, and no offer to install .NET or HTML support into the new prefix.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/zovwine-XXXXXX")
export WINEPREFIX
work=$(mktemp -d "${TMPDIR:-/tmp}/zovwincheck-XXXXXX")
cleanUp() {
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX" "$work"
}
trap cleanUp EXIT
# The prefix's first start prints its set-up; keep it out of the way unless it fails.
"$wine" wineboot --init > "$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; exit 1; }
"$(dirname "$wine")/wineserver" -w

winPath() { echo "Z:$(cd "$1" && pwd)" | tr / '\\'; }

# Runs a Linux program and its Windows build over the same arguments; their outputs must match.
compareRuns() {  # compareRuns WHAT PROGRAM ARGS-LINUX... -- ARGS-WINDOWS...
  local what=$1 program=$2
  shift 2
  local linuxArgs=() windowsArgs=()
  while [ "$1" != "--" ]; do linuxArgs+=("$1"); shift; done
  shift
  windowsArgs=("$@")
  if ! "$linuxDir/tools/windows/$program" "${linuxArgs[@]}" > "$work/$program.linux"; then
    fail "$what: the Linux build's $program failed"
    return
  fi
  if ! "$wine" "$windowsDir/tools/windows/$program.exe" "${windowsArgs[@]}" \
      > "$work/$program.windows.crlf"; then
    fail "$what: $program.exe failed under wine64"
  fi
  tr -d '\r' < "$work/$program.windows.crlf" > "$work/$program.windows"
  if ! diff -u "$work/$program.linux" "$work/$program.windows" > "$work/$program.diff"; then
    cat "$work/$program.diff" >&2
    fail "$what: the Windows build differs from the Linux build"
  else
    echo "check: $what: $(wc -l < "$work/$program.windows") lines alike on Linux and under wine64" >&2
  fi
}

compareRuns "module records" zovmodcheck "$linuxDir/modules" -- "$(winPath "$modules")"

if [ "$failures" -ne 0 ]; then
  echo "check: $failures check(s) failed" >&2
  exit 1
fi
echo "check: the Windows build passed" >&2
