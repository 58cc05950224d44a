#!/usr/bin/env bash
# The architecture page's check on a small tree: clean it passes; a missing
# path, a routine its file lacks, an old path outside the moved-folders list
# (in the page or in code) and a page over 700 lines each fail, named with
# file and line; a new folder that reuses an old name is no old path.
set -euo pipefail
check="$(cd "$(dirname "$0")/.." && pwd)/check-doc-paths"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fixture() {
    rm -rf "$work/tree" && mkdir -p "$work/tree" && cd "$work/tree"
    mkdir -p docs base server/xml script/plant
    printf 'void Trim();\n' >base/text.h
    printf '#pragma once\n' >server/xml/xml_document.h
    printf '#pragma once\n' >script/plant/snmp_reader.h
    cat >docs/architecture.md <<'DOC'
# Fixture
The text helpers: `base/text.h` `CText::Trim`, the documents in `server/xml/`.
<!-- old paths: begin -->
- `server/xml/` was `server/postbox/`.
- `script/plant/` was `script/snmp_reader.{h,cpp}`.
<!-- old paths: end -->
DOC
}

failures=0
expect() { # name, expected status, expected text, file, line to append
    local name=$1 status=$2 text=$3 file=$4 line=$5 out rc
    fixture
    if [[ -n $file ]]; then
        mkdir -p "$(dirname "$file")"
        printf '%s\n' "$line" >>"$file"
    fi
    git init -q . && git add -A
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
expect "a path that does not exist" 1 "docs/architecture.md:7: base/gone.h does not exist" \
    docs/architecture.md 'See `base/gone.h`.'
expect "a routine its file lacks" 1 "docs/architecture.md:7: CText::Pad is in none of base/text.h" \
    docs/architecture.md 'Padding: `base/text.h` `CText::Pad`.'
expect "an old path in the page outside the list" 1 "docs/architecture.md:7: script/snmp_reader.h does not exist" \
    docs/architecture.md 'The SNMP client: `script/snmp_reader.h`.'
expect "an old path in code" 1 "base/user.cpp:1: old path server/postbox/xml_document.h" \
    base/user.cpp '#include "server/postbox/xml_document.h"'
expect "an old file path in a comment" 1 "base/user.cpp:1: old path script/snmp_reader" \
    base/user.cpp '// see script/snmp_reader for the agent'
expect "a new folder under an old name" 0 "" \
    server/postbox/mail_sender.h '// The mail of server/postbox/mail_sender.h is no old path.'
fixture
long=$(printf 'line\n%.0s' $(seq 1 700))
expect "a page over 700 lines" 1 "more than 700" docs/architecture.md "$long"

[[ $failures -eq 0 ]] || exit 1
