#!/bin/sh
# include_direction_test.sh <source directory> <cmake>
# The include check (cmake/check_include_direction.cmake) on small trees of
# two files, one including the other: each case names the including file,
# the included header, and whether the check lets the include stand.
set -eu
source_dir="$1" cmake="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

check() {
  from="$1" to="$2" expected="$3"
  rm -rf "$work/src"
  mkdir -p "$work/src/$(dirname "$from")" "$work/src/$(dirname "$to")"
  printf '#include "%s"\n' "$to" >"$work/src/$from"
  : >"$work/src/$to"
  if "$cmake" -DSOURCE_DIR="$work/src" -P "$source_dir/cmake/check_include_direction.cmake" >/dev/null 2>&1; then
    outcome=passes
  else
    outcome=fails
  fi
  if [ "$outcome" != "$expected" ]; then
    echo "$from including $to $outcome, expected: $expected"
    failures=$((failures + 1))
  fi
}

check remote/fetch.cpp repository/object.hpp passes
check remote/fetch.cpp pull/pull.hpp fails
check remote/ssh/wire.cpp remote/url.hpp passes
check remote/ssh/known_hosts.cpp platform/read_to_end.hpp passes
check remote/ssh/wire.cpp remote/http/http_client.hpp fails
check remote/http/redirects.cpp remote/ssh/wire.hpp fails
check remote/registry.cpp remote/ssh/ssh_transport.hpp fails
check remote/registry.cpp remote/http/http_transport.hpp fails
check pull/pull.cpp remote/ssh/ssh_transport.hpp fails
check pull/pull.cpp remote/fetch.hpp passes
check cmd/pull/main.cpp remote/ssh/ssh_transport.hpp passes
check cmd/pull/main.cpp remote/http/http_transport.hpp passes
check platform/posix/pipe.cpp platform/file_system.hpp passes
check platform/posix/pipe.cpp platform/windows/pipe.hpp fails
check repository/object.cpp platform/posix/pipe.hpp fails
check platform/file_system.hpp platform/posix/pipe.hpp fails
check remote/extra/thing.cpp remote/url.hpp fails
check remote/url.cpp remote/extra/thing.hpp fails
check cmd/main.cpp pull/pull.hpp fails
[ "$failures" -eq 0 ]
