#!/bin/sh
# precompiled_headers_test.sh <source directory> <cmake> <clang++>
# A small project whose precompiled header, made by
# cmake/precompiled_headers.cmake, holds <cerrno>. A system header it holds
# is then replaced as a package upgrade replaces one, with an older
# modification time: in a private mount namespace, a copy of
# /usr/include/asm-generic/errno.h dated 2020 is bind-mounted over it, and the
# source is edited. The next build there must make the precompiled header
# again and compile the source with it, and the one after it must not make it
# again. Exit status 77 (skipped) without
# clang, ninja, that header or a private mount namespace.
set -eu
source_dir="$1" cmake="$2" clang="$3"
header=/usr/include/asm-generic/errno.h
command -v "$clang" >/dev/null 2>&1 || { echo "no $clang"; exit 77; }
command -v ninja >/dev/null 2>&1 || { echo "no ninja"; exit 77; }
[ -f "$header" ] || { echo "no $header"; exit 77; }
unshare -m true 2>/dev/null || { echo "no private mount namespace"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/project"
printf 'cmake_minimum_required(VERSION 3.25)\nproject(check CXX)\ninclude("%s/cmake/precompiled_headers.cmake")\nadd_library(uses STATIC uses.cpp)\npull_precompile_headers(uses <cerrno>)\n' \
  "$source_dir" >"$work/project/CMakeLists.txt"
printf '#include <cerrno>\nint uses() { return errno; }\n' >"$work/project/uses.cpp"

"$cmake" -S "$work/project" -B "$work/build" -G Ninja -DCMAKE_CXX_COMPILER="$clang" >/dev/null
ninja -C "$work/build" >/dev/null
pch="$(find "$work/build" -name 'cmake_pch.hxx.pch')"
[ -n "$pch" ] || { echo "no precompiled header was made"; exit 1; }
before="$(stat -c %y "$pch")"

sleep 1
cp "$header" "$work/errno.h"
touch -d '2020-01-01 00:00:00' "$work/errno.h"
printf '\nint edited() { return 1; }\n' >>"$work/project/uses.cpp"
export pch before work header
unshare -m sh -c '
  mount --bind "$work/errno.h" "$header"
  if ! ninja -C "$work/build" >"$work/log" 2>&1; then
    echo "the build after the header changed failed:"; cat "$work/log"; exit 1
  fi
  [ "$(stat -c %y "$pch")" != "$before" ] || { echo "the precompiled header was not made again"; exit 1; }
  made="$(stat -c %y "$pch")"
  ninja -C "$work/build" >/dev/null
  [ "$(stat -c %y "$pch")" = "$made" ] || { echo "the precompiled header was made again with nothing changed"; exit 1; }
'
echo "precompiled header made again after its input changed, and only then"
