#!/bin/sh
# check_precompiled_headers.sh <clang++> <stamp header> <build directory>
# Touches the stamp header when an input of one of clang's precompiled
# headers in the build directory is gone or has changed since that header
# was made: its inode change time, which an install, a copy or an edit moves
# whatever modification time it leaves, is newer than the header's. The list
# of a precompiled header's inputs is read from it once, with clang's
# -module-file-info, and kept beside it.
set -eu
compiler="$1" stamp="$2" dir="$3"
find "$dir" -name 'cmake_pch.hxx.pch' -type f | while IFS= read -r pch; do
  inputs="$pch.inputs"
  if [ ! -e "$inputs" ] || [ "$pch" -nt "$inputs" ]; then
    "$compiler" -Xclang -module-file-info "$pch" -fsyntax-only 2>/dev/null |
      sed -n 's/^  Input file: \(.*\) \[System\]$/\1/p; t; s/^  Input file: \(.*\)$/\1/p' >"$inputs.new" || true
    mv "$inputs.new" "$inputs"
  fi
  # find fails for an input that is gone, and prints one that changed.
  if ! changed="$(tr '\n' '\0' <"$inputs" |
    xargs -0 -r sh -c 'find "$@" -maxdepth 0 -cnewer "$0" -print 2>/dev/null' "$pch")" || [ -n "$changed" ]; then
    touch "$stamp"
    rm -f "$inputs"
  fi
done
