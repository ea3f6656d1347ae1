#!/usr/bin/env bash
# tools/check_programs.sh: every program that the build and the tests call
# comes from a Debian package that tools/setup.sh installs (or that one of
# them depends on, or an essential one), so a missing install step fails on
# any machine, not only on a fresh one. The programs are those the CMake
# files look up with find_program, and those named on a "Programs:" comment
# line in a script or CMake file (tools called without find_program). A
# program counts when some copy of it on PATH belongs to such a package; a
# copy that no package owns (one in /usr/local, say) counts for nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

sources=(CMakeLists.txt cmake page platform shell server tests bench tools test run)

# "program<TAB>file" for every program the sources call.
called_programs() {
  grep -rHoE --include=CMakeLists.txt --include='*.cmake' \
    'find_program\([A-Za-z_0-9]+ +(NAMES +)?[A-Za-z0-9_.+-]+' "${sources[@]}" |
    sed -E 's/^([^:]*):find_program\([A-Za-z_0-9]+ +(NAMES +)?/\1 /' | awk '{ print $2 "\t" $1 }'
  grep -rHE '^[[:space:]]*(#|//)[[:space:]]*Programs:' "${sources[@]}" |
    sed -E 's/^([^:]*):.*Programs:/\1/' | awk '{ for (i = 2; i <= NF; i++) print $i "\t" $1 }'
}

mapfile -t listed < <(tools/setup.sh --list)
# Installed packages the listed ones bring in, and the essential ones.
mapfile -t allowed < <(
  printf '%s\n' "${listed[@]}"
  apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "${listed[@]}" 2>/dev/null | grep -v '^ ' | sed -E 's/:[a-z0-9]+$//'
  dpkg-query -W -f='${Package} ${Essential}\n' | awk '$2 == "yes" { print $1 }')
declare -A is_allowed
for package in "${allowed[@]}"; do is_allowed[$package]=1; done

mapfile -t called < <(called_programs | sort -u -t$'\t' -k1,1)

# Every copy of each program on PATH, as found and resolved: Debian registers
# some programs under /bin and others behind a symbolic link (alternatives).
# One dpkg-query for all of them: each call reads every package's file list.
declare -A owners_of
paths=()
for entry in "${called[@]}"; do
  for copy in $(type -ap "${entry%%$'\t'*}"); do paths+=("$copy" "$(readlink -f "$copy")"); done
done
while IFS= read -r line; do
  [[ $line == *": "* && $line != diversion* ]] || continue
  path=${line#*: } packages=${line%%: *}
  owners_of[$path]+=" ${packages//,/ }"
done < <(dpkg-query -S "${paths[@]}" 2>/dev/null || true)

failures=0
for entry in "${called[@]}"; do
  program=${entry%%$'\t'*} file=${entry#*$'\t'}
  found="" ok=""
  for copy in $(type -ap "$program"); do
    for package in ${owners_of[$copy]:-} ${owners_of[$(readlink -f "$copy")]:-}; do
      package=${package%%:*}
      found+=" $package"
      [[ -n ${is_allowed[$package]:-} ]] && ok=$package
    done
  done
  if [[ -n $ok ]]; then
    echo "ok: $program (from $ok)"
  elif [[ -n $found ]]; then
    found=$(tr ' ' '\n' <<<"$found" | sort -u | xargs)
    echo "FAIL: $program, called by $file, comes from $found, which tools/setup.sh does not install"
    failures=$((failures + 1))
  else
    echo "FAIL: $program, called by $file, is in no installed package: add its package to tools/setup.sh"
    failures=$((failures + 1))
  fi
done

echo "${#called[@]} programs checked, $failures not installed by tools/setup.sh"
((failures == 0))
