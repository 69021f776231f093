#!/usr/bin/env bash
# manpage-test.sh HOST EISACFG MANDIR: every exit status, environment variable, subcommand
# and option that a program's --help names is in its manual page.
set -euo pipefail
host="$1"
eisacfg="$2"
mandir="$3"
failures=0
fail() {
  echo "manpage-test: $*" >&2
  failures=$((failures + 1))
}

# The roff text of one section (.SH NAME up to the next .SH) of a manual page.
section() {
  zcat "$1" | awk -v want="$2" '
    /^\.SH/ { name = $0; sub(/^\.SH +/, "", name); gsub(/"/, "", name); inside = (name == want); next }
    inside { print }'
}

# The paragraph (lines up to a blank one) of a help text that begins with the given words.
paragraph() {
  awk -v start="$2" 'BEGIN { RS = "" } index($0, start) == 1 { print }' <<<"$1"
}

check_page() {
  local program="$1" page="$2" help status_text env_text
  [ -f "$page" ] || { fail "$page was not built"; return; }
  help="$("$program" --help)"
  local whole
  whole="$(zcat "$page")"
  # Every option of --help is in the page (help2man copies them: this finds a stale page).
  for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
    grep -qF -- "${option//-/\\-}" <<<"$whole" || fail "$page: the option $option is missing"
  done
  # Every exit status that --help gives has an entry in EXIT STATUS.
  local statuses
  statuses="$(section "$page" "EXIT STATUS")"
  [ -n "$statuses" ] || fail "$page: no EXIT STATUS section"
  status_text="$(paragraph "$help" "Exit status:")"
  for n in $(grep -oE '\b[0-9]+\b' <<<"$status_text" | sort -un); do
    grep -qx "\.B $n" <<<"$statuses" || fail "$page: exit status $n is not in EXIT STATUS"
  done
  # Every environment variable that --help names has an entry in ENVIRONMENT.
  env_text="$(paragraph "$help" "Environment:")"
  local environment
  environment="$(section "$page" "ENVIRONMENT")"
  for var in $(grep -oE '\b[A-Z][A-Z0-9]*_[A-Z0-9_]*[A-Z0-9]\b' <<<"$env_text" | sort -u); do
    grep -qx "\.B $var" <<<"$environment" || fail "$page: $var is not in ENVIRONMENT"
  done
}

check_page "$host" "$mandir/dovozir-host.1.gz"
check_page "$eisacfg" "$mandir/eisacfg.1.gz"

# The host's help must give both paragraphs the checks above read.
help="$("$host" --help)"
[ -n "$(paragraph "$help" "Exit status:")" ] || fail "dovozir-host --help gives no exit statuses"
[ -n "$(paragraph "$help" "Environment:")" ] ||
  fail "dovozir-host --help names no environment variables"
# eisacfg's page lists the statuses its program returns.
for n in 0 1 2; do
  section "$mandir/eisacfg.1.gz" "EXIT STATUS" | grep -qx "\.B $n" ||
    fail "eisacfg.1: exit status $n is not in EXIT STATUS"
done

# Every subcommand of "bag" is described.
description="$(section "$mandir/dovozir-host.1.gz" "DESCRIPTION")"
bag_help="$("$host" bag --help)"
subcommands="$(awk '/^Subcommands:/ { on = 1; next } on && !NF { on = 0 } on { print $1 }' <<<"$bag_help")"
[ -n "$subcommands" ] || fail "dovozir-host bag --help lists no subcommands"
for sub in $subcommands; do
  grep -qx "\.B bag $sub" <<<"$description" || fail "dovozir-host.1: bag $sub is not described"
done

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "manpage-test: the manual pages name every status, variable, subcommand and option"
