# shellcheck shell=bash
# Shared by bench/fetch and bench/pull; sourced, not run.
#
# Each benchmark makes a bare upstream with `git fast-import` (history written
# by bench/make-history) and a working copy some commits behind it, then times
# a command of ours against a git command on identical fresh copies of that
# working copy: hyperfine re-copies it with `cp -a` from a pristine template
# before every run, warm-up runs included. GNU time wraps each timed command,
# on both sides alike, and gives its peak memory: %M, the peak resident set of
# the biggest single process among the command and the children it waited for
# (so, over file://, git's own upload-pack and pack-objects count on its side).
#
# Settings from the environment:
#   BENCH_RUNS     timed runs per command (default 5), after one warm-up run
#   BENCH_VERBOSE  1 shows hyperfine's own output

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
pull="$here/build/src/cmd/pull/pull"
runs="${BENCH_RUNS:-5}"

export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
export GIT_AUTHOR_NAME="Bench Author" GIT_AUTHOR_EMAIL="bench@example.com"
export GIT_COMMITTER_NAME="Bench Author" GIT_COMMITTER_EMAIL="bench@example.com"
export LC_ALL=C

work="$(mktemp -d "${TMPDIR:-/tmp}/pull-bench.XXXXXX")"
# The servers the script started (git daemon, lighttpd, sshd, ssh-agent);
# they stop with it.
server_pids=()
cleanup() {
  local pid
  for pid in "${server_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

"$here/scripts/setup" --bench
. "$here/scripts/require"
require hyperfine hyperfine --bench
require /usr/bin/time time --bench
require python3 python3 --bench
require git git
[[ -x "$pull" ]] || "$here/scripts/build"
# Time a copy of the binary, which a rebuild in the tree cannot swap mid-run.
mkdir "$work/bin"
cp "$pull" "$work/bin/pull"
pull="$work/bin/pull"

g() { git -c protocol.file.allow=always -c init.defaultBranch=master "$@"; }
note() { printf '%s\n' "$*" >&2; }

# import_upstream COMMAND...: the bare repository $work/srv/upstream.git with
# branch master, made from the fast-import stream that COMMAND writes.
import_upstream() {
  upstream="$work/srv/upstream.git"
  note "== making the upstream [${SECONDS}s]"
  g init -q --bare "$upstream"
  # fast-import frees and regrows its heap around every blob; without glibc's
  # trimming it runs several times faster.
  "$@" |
    GLIBC_TUNABLES=glibc.malloc.trim_threshold=1073741824:glibc.malloc.top_pad=67108864 \
      g -C "$upstream" fast-import --quiet
  # fast-import deltas each blob only against the blob written just before
  # it; a full repack gives the upstream the deltas a real one would have.
  g -C "$upstream" repack -adfq
  upstream_head="$(g -C "$upstream" rev-parse master)"
}

# make_upstream BEHIND GENERATOR-ARGS...: the upstream of bench/make-history's
# history with branch master and, BEHIND commits before its tip, the branch
# "behind".
make_upstream() {
  local behind="$1"; shift
  import_upstream python3 "$here/bench/make-history" "$@"
  g -C "$upstream" update-ref refs/heads/behind "master~$behind"
}

# make_copy URL DEST: a working copy on branch master tracking origin's master,
# at upstream's "behind", whose origin is URL. It holds only the objects of
# that commit's history, in one pack, as a clone of that day would.
make_copy() {
  local url="$1" dest="$2"
  note "== making the working copy for $url [${SECONDS}s]"
  g init -q "$dest"
  g -C "$dest" remote add origin "$url"
  g -C "$dest" fetch -q --no-tags "$upstream" "+refs/heads/behind:refs/remotes/origin/master"
  g -C "$dest" checkout -q -b master --track origin/master
}

# drop_behind: once the copies are made, upstream has only master.
drop_behind() { g -C "$upstream" update-ref -d refs/heads/behind; }

# describe_range: what a copy lacks, for the summary's heading.
describe_range() {
  local behind_head="$1"
  local objects files
  objects="$(g -C "$upstream" rev-list --objects "$behind_head..master" | wc -l)"
  files="$(g -C "$upstream" ls-tree -r master | wc -l)"
  printf '%s commits, %s files at the tip, %s upstream pack; a copy %s commits behind lacks %s objects' \
    "$(g -C "$upstream" rev-list --count master)" "$files" \
    "$(du -sh "$upstream/objects/pack" | cut -f1)" \
    "$(g -C "$upstream" rev-list --count "$behind_head..master")" "$objects"
}

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# wait_until_serving NAME URL PID LOG: waits (10 s at most) until
# `git ls-remote URL` answers; fails, showing LOG, if it never does or the
# server PID ends first.
wait_until_serving() {
  local name="$1" url="$2" pid="$3" log="$4"
  for _ in $(seq 100); do
    g ls-remote "$url" >/dev/null 2>&1 && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  note "$name did not come up:"; cat "$log" >&2
  return 1
}

# start_daemon: git daemon on a free loopback port serving $work/srv; sets
# git_base to the matching git:// URL prefix.
start_daemon() {
  local port
  port="$(free_port)"
  "$(git --exec-path)/git-daemon" --export-all --reuseaddr --base-path="$work/srv" \
    --listen=127.0.0.1 --port="$port" --informative-errors 2>"$work/daemon.log" &
  server_pids+=($!)
  git_base="git://127.0.0.1:$port"
  wait_until_serving "git daemon" "$git_base/upstream.git" "$!" "$work/daemon.log"
}

# start_http: lighttpd on a free loopback port running git http-backend for
# $work/srv; sets http_base to the matching http:// URL prefix.
start_http() {
  local port
  port="$(free_port)"
  cat >"$work/lighttpd.conf" <<CONF
server.modules = ("mod_alias", "mod_setenv", "mod_cgi")
server.document-root = "$work/srv"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$work/lighttpd.log"
server.stream-response-body = 2
server.stream-request-body = 2
alias.url = ("/git" => "/usr/lib/git-core/git-http-backend")
cgi.assign = ("/git-http-backend" => "")
setenv.set-environment = ("GIT_PROJECT_ROOT" => "$work/srv", "GIT_HTTP_EXPORT_ALL" => "1")
CONF
  lighttpd -D -f "$work/lighttpd.conf" &
  server_pids+=($!)
  http_base="http://127.0.0.1:$port/git"
  wait_until_serving lighttpd "$http_base/upstream.git" "$!" "$work/lighttpd.log"
}

fresh() { rm -rf "$work/run" && cp -a "$1" "$work/run"; }

# check_run KIND: whether $work/run ended where KIND (fetch or pull) should.
check_run() {
  [[ "$(g -C "$work/run" rev-parse refs/remotes/origin/master)" == "$upstream_head" ]] || return 1
  [[ "$1" == fetch ]] && return 0
  [[ "$(g -C "$work/run" rev-parse HEAD)" == "$upstream_head" ]] || return 1
  [[ -z "$(g -C "$work/run" status --porcelain)" ]]
}

# peak_kib FILE: the largest of the peak resident sets (KiB) that GNU time
# appended to FILE, one a run.
peak_kib() { awk '/^[0-9]+$/ && $1 > m { m = $1 } END { print m + 0 }' "$1"; }

# Rows of the summary, one per protocol: "proto ours_mean ours_sd ours_kib
# git_mean git_sd git_kib" (ours "-" when our side failed).
rows=()
ours_failed=""

# bench_pair PROTO TEMPLATE KIND GIT-COMMAND...: times our pull and the git
# command, each on fresh copies of TEMPLATE, and adds a row.
bench_pair() {
  local proto="$1" template="$2" kind="$3"; shift 3
  local gitcmd="$*" ourcmd="$pull $work/run" prep="rm -rf $work/run && cp -a $template $work/run"
  local ours_ok=1 out status

  note "== $proto: checking both sides [${SECONDS}s]"
  fresh "$template"
  set +e
  out="$("$pull" "$work/run" 2>&1)"
  status=$?
  set -e
  if [[ $status -ne 0 ]] || ! check_run pull; then
    ours_ok=0
    ours_failed+="--- our pull over $proto (exit status $status)"$'\n'"$out"$'\n'
    [[ $status -eq 0 ]] && ours_failed+="(exited 0, but the copy did not end at upstream's master with a clean worktree)"$'\n'
  fi
  fresh "$template"
  (cd "$work/run" && $gitcmd) >/dev/null 2>&1 || { note "the git side failed over $proto: $gitcmd"; return 1; }
  check_run "$kind" || { note "the git side did not end at upstream's master over $proto"; return 1; }

  note "== $proto: timing ($runs runs each, after 1 warm-up) [${SECONDS}s]"
  # GNU time wraps both sides alike, so each run also leaves its peak memory.
  local memo="$work/mem-ours" memg="$work/mem-git" mem="/usr/bin/time -f %M -a -o"
  rm -f "$memo" "$memg"
  local args=(--runs "$runs" --warmup 1 --export-csv "$work/times.csv")
  [[ "${BENCH_VERBOSE:-0}" == 1 ]] || args+=(--style none)
  if (( ours_ok )); then
    args+=(--prepare "$prep" --command-name ours "$mem $memo $ourcmd")
  fi
  args+=(--prepare "$prep" --command-name git "cd $work/run && $mem $memg $gitcmd")
  hyperfine "${args[@]}" >&2

  local om=- os=- ok=- gm gs gk
  if (( ours_ok )); then
    read -r om os < <(awk -F, '$1=="ours" {print $2, $3}' "$work/times.csv")
    ok="$(peak_kib "$memo")"
  fi
  read -r gm gs < <(awk -F, '$1=="git" {print $2, $3}' "$work/times.csv")
  gk="$(peak_kib "$memg")"
  rows+=("$proto $om $os $ok $gm $gs $gk")
}

# print_summary HEADING GIT-LABEL: the table; then, if our side failed, its
# output, and status 1.
print_summary() {
  local heading="$1" gitlabel="$2" r
  echo
  echo "$heading"
  echo "times: mean (standard deviation) of $runs runs; memory: peak resident set"
  printf '%-9s %-20s %-20s %-9s %-11s %s\n' protocol "pull (ours)" "$gitlabel" ours/git "peak ours" "peak git"
  for r in "${rows[@]}"; do
    awk '{
      if ($2 == "-") { ours = "failed"; ratio = "-"; om = "-" }
      else { ours = sprintf("%.3f s (%.3f)", $2, $3); ratio = sprintf("%.2f", $2 / $5); om = sprintf("%.1f MiB", $4 / 1024) }
      printf "%-9s %-20s %-20s %-9s %-11s %.1f MiB\n", $1, ours, sprintf("%.3f s (%.3f)", $5, $6), ratio, om, $7 / 1024
    }' <<<"$r"
  done
  if [[ -n "$ours_failed" ]]; then
    echo
    echo "Our side failed; its output:"
    printf '%s' "$ours_failed"
    return 1
  fi
}

# start_sshd: OpenSSH's sshd on a free loopback port with a host key of its
# own, and an ssh-agent holding a user key that the server accepts; sets
# ssh_base to the matching ssh:// URL prefix. Both sides then reach the same
# server with the same key: ours through the agent (SSH_AUTH_SOCK) and a
# known-hosts file naming the server's key (SSH_KNOWN_HOSTS); git through
# OpenSSH's client (GIT_SSH_COMMAND) with the key file, that known-hosts file
# and StrictHostKeyChecking=yes. The server and the agent stop with the
# script.
start_sshd() {
  require /usr/sbin/sshd openssh-server --bench
  require ssh-agent openssh-client --bench
  local port sshd_pid ssh="$work/ssh"
  mkdir -p "$ssh" /run/sshd
  ssh-keygen -q -t ed25519 -N "" -f "$ssh/host_key"
  ssh-keygen -q -t ed25519 -N "" -f "$ssh/user_key"
  cp "$ssh/user_key.pub" "$ssh/authorized_keys"
  port="$(free_port)"
  # SHLVL keeps the remote command's bash from reading the account's
  # ~/.bashrc, which on a developer's machine can cost more than the fetch.
  cat >"$ssh/sshd_config" <<CONF
ListenAddress 127.0.0.1
Port $port
HostKey $ssh/host_key
AuthorizedKeysFile $ssh/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile none
SetEnv SHLVL=1
LogLevel ERROR
CONF
  /usr/sbin/sshd -D -e -f "$ssh/sshd_config" 2>"$work/sshd.log" &
  sshd_pid=$!
  server_pids+=($!)
  ssh-agent -D -a "$ssh/agent.sock" >/dev/null 2>&1 &
  server_pids+=($!)
  printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d' ' -f1,2 "$ssh/host_key.pub")" >"$ssh/known_hosts"
  export SSH_AUTH_SOCK="$ssh/agent.sock" SSH_KNOWN_HOSTS="$ssh/known_hosts"
  export GIT_SSH_COMMAND="ssh -F /dev/null -i $ssh/user_key -o IdentitiesOnly=yes -o BatchMode=yes -o UserKnownHostsFile=$ssh/known_hosts -o StrictHostKeyChecking=yes"
  ssh_base="ssh://127.0.0.1:$port"
  for _ in $(seq 100); do
    [[ -S "$ssh/agent.sock" ]] && break
    sleep 0.05
  done
  ssh-add -q "$ssh/user_key" 2>"$work/ssh-add.log" || { note "ssh-add failed:"; cat "$work/ssh-add.log" >&2; return 1; }
  wait_until_serving sshd "$ssh_base$work/srv/upstream.git" "$sshd_pid" "$work/sshd.log"
}

# make_empty_copy URL DEST: a working copy without commits whose branch master
# follows origin's master at URL, for an initial pull.
make_empty_copy() {
  local url="$1" dest="$2"
  note "== making the empty working copy for $url [${SECONDS}s]"
  g init -q "$dest"
  g -C "$dest" remote add origin "$url"
  g -C "$dest" config branch.master.remote origin
  g -C "$dest" config branch.master.merge refs/heads/master
}

# Rows of the summary with processor time: "label ours_wall ours_sd ours_cpu
# ours_kib git_wall git_sd git_cpu git_kib" (ours "-" when our side failed).
cpu_rows=()

# bench_cpu_pair LABEL TEMPLATE KIND GIT-COMMAND...: as bench_pair, keeping
# the processor time (user + system, the children included) of both sides.
bench_cpu_pair() {
  local label="$1" template="$2" kind="$3"; shift 3
  local before="${#rows[@]}"
  bench_pair "$label" "$template" "$kind" "$@" || return 1
  local r="${rows[$before]}" oc=- gc
  unset 'rows[$before]'
  if awk -F, '$1=="ours"' "$work/times.csv" | grep -q .; then
    oc="$(awk -F, '$1=="ours" {print $5 + $6}' "$work/times.csv")"
  fi
  gc="$(awk -F, '$1=="git" {print $5 + $6}' "$work/times.csv")"
  read -r _ om os ok gm gs gk <<<"$r"
  cpu_rows+=("$label $om $os $oc $ok $gm $gs $gc $gk")
}

# bench_status_after LABEL TEMPLATE GIT-COMMAND...: times the first `git
# status` on a fresh copy of TEMPLATE that our pull, and on one that the git
# command, has just brought up to date (the pull runs in hyperfine's prepare
# step, untimed); adds a row to cpu_rows as bench_cpu_pair does. How long
# that status takes tells whether the index the pull left lets git trust
# the files' stat data.
bench_status_after() {
  local label="$1" template="$2"; shift 2
  local gitcmd="$*" prep="rm -rf $work/run && cp -a $template $work/run"
  local status="git -C $work/run status" memo="$work/mem-ours" memg="$work/mem-git" mem="/usr/bin/time -f %M -a -o"
  note "== $label: timing git status after each pull ($runs runs each, after 1 warm-up) [${SECONDS}s]"
  rm -f "$memo" "$memg"
  local args=(--runs "$runs" --warmup 1 --export-csv "$work/times.csv")
  [[ "${BENCH_VERBOSE:-0}" == 1 ]] || args+=(--style none)
  args+=(--prepare "$prep && $pull $work/run >/dev/null" --command-name ours "$mem $memo $status")
  args+=(--prepare "$prep && cd $work/run && $gitcmd >/dev/null" --command-name git "$mem $memg $status")
  hyperfine "${args[@]}" >&2
  local om os oc gm gs gc
  read -r om os oc < <(awk -F, '$1=="ours" {print $2, $3, $5 + $6}' "$work/times.csv")
  read -r gm gs gc < <(awk -F, '$1=="git" {print $2, $3, $5 + $6}' "$work/times.csv")
  cpu_rows+=("$label $om $os $oc $(peak_kib "$memo") $gm $gs $gc $(peak_kib "$memg")")
}

# print_cpu_summary HEADING GIT-LABEL: the table of bench_cpu_pair's rows;
# then, if our side failed, its output, and status 1.
print_cpu_summary() {
  local heading="$1" gitlabel="$2" r
  echo
  echo "$heading"
  echo "wall: mean (standard deviation) of $runs runs; cpu: mean user + system; memory: peak resident set"
  printf '%-22s %-18s %-8s %-18s %-8s %-6s %-6s %-10s %s\n' row "wall ours" "cpu ours" "wall $gitlabel" "cpu git" \
    wall/x cpu/x "peak ours" "peak git"
  for r in "${cpu_rows[@]}"; do
    awk '{
      if ($2 == "-") { printf "%-22s %-18s %-8s %-18s %-8.3f %-6s %-6s %-10s %.1f MiB\n", $1, "failed", "-",
                         sprintf("%.3f s (%.3f)", $6, $7), $8, "-", "-", "-", $9 / 1024; next }
      printf "%-22s %-18s %-8.3f %-18s %-8.3f %-6.2f %-6.2f %-10s %.1f MiB\n", $1, sprintf("%.3f s (%.3f)", $2, $3),
        $4, sprintf("%.3f s (%.3f)", $6, $7), $8, $2 / $6, $4 / $8, sprintf("%.1f MiB", $5 / 1024), $9 / 1024
    }' <<<"$r"
  done
  if [[ -n "$ours_failed" ]]; then
    echo
    echo "Our side failed; its output:"
    printf '%s' "$ours_failed"
    return 1
  fi
}
