#!/usr/bin/env bash
# Stands in for the desktop's dialog program in the GUI tests: records its
# arguments in $BRELVA_TEST_DIALOGS/asked and answers a question with the first
# line of $BRELVA_TEST_DIALOGS/answers ("ok", "extra" or "cancel"), which it removes.
set -euo pipefail
dir="$BRELVA_TEST_DIALOGS"
printf '%s\n' "$*" >>"$dir/asked"
answer="$(head -n 1 "$dir/answers")"
sed -i 1d "$dir/answers"
case "$answer" in
  ok) exit 0 ;;
  extra)
    for argument in "$@"; do
      case "$argument" in --extra-button=*) printf '%s\n' "${argument#--extra-button=}" ;; esac
    done
    exit 1 ;;
  *) exit 1 ;;
esac
