#!/usr/bin/env bash
# The include-layer check on a small tree: clean it passes; each planted
# include against the order (upward from code, upward from a test that is
# no named exception, across peers, from a folder in no layer) fails and is
# named with its file and line.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check="$here/../check-include-layers"
fixture="$here/include_layers_fixture"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
expect() { # name, expected status (0 or 1), expected text or "", planted file, planted line
    local name=$1 status=$2 text=$3 file=$4 line=$5 out rc
    rm -rf "$work/tree" && cp -r "$fixture" "$work/tree"
    if [[ -n $file ]]; then
        mkdir -p "$(dirname "$work/tree/$file")"
        printf '%s\n' "$line" >>"$work/tree/$file"
    fi
    rc=0
    out=$(python3 "$check" "$work/tree" 2>&1) || rc=$?
    if [[ $rc -ne $status ]] || [[ -n $text && $out != *"$text"* ]]; then
        echo "FAIL $name: status $rc (wanted $status), output:"
        echo "$out"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

expect "clean tree passes" 0 "" "" ""
expect "model includes the engine" 1 \
    "server/model/page_call.h:5: includes server/engine/page_engine.h: upward (server/model -> server/engine)" \
    server/model/page_call.h '#include "server/engine/page_engine.h"'
expect "base includes the model" 1 "base/text.h:6: includes server/model/page_call.h: upward" \
    base/text.h '#include "server/model/page_call.h"'
expect "a model test includes the engine" 1 "upward (server/model -> server/engine)" \
    server/model/tests/page_call_test.cpp '#include "server/engine/page_engine.h"'
expect "the rig's exception does not cover its code" 1 "upward (server/providers/base -> server/activity)" \
    server/providers/base/service_provider_automat.h '#include "server/activity/activity_automat.h"'
expect "one provider family includes another of its layer" 1 "a peer (server/providers/tap -> server/providers/sms_gsm)" \
    server/providers/tap/service_provider_tap.h '#include "server/providers/sms_gsm/service_provider_sms_gsm.h"'
expect "a folder in no layer" 1 "server/newpart/thing.cpp: in no layer" \
    server/newpart/thing.cpp '#include "base/text.h"'
expect "a lower include and a system header pass" 0 "" \
    server/engine/page_engine.h '#include "base/text.h"
#include "capi20.h"'

[[ $failures -eq 0 ]] || exit 1
